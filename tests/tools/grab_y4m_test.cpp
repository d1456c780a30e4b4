// framefeed-grab's YUV4MPEG2 streams, read by ffprobe and ffmpeg; clips
// replayed through the virtual camera and grabbed again; streams that end
// early (a closed pipe, a file size limit).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "grab_run.hpp"
#include "y4m_file.h"

namespace {

using namespace grab_test;
using framefeed_test::split_y4m;
using framefeed_test::Y4m;

const char kFfmpeg[] = "/usr/bin/ffmpeg";
const char kFfprobe[] = "/usr/bin/ffprobe";

class GrabY4m : public GrabTest {
 protected:
  void SetUp() override {
    if (access(kFfmpeg, X_OK) != 0 || access(kFfprobe, X_OK) != 0)
      GTEST_SKIP() << "needs ffmpeg and ffprobe (Debian: ffmpeg)";
    GrabTest::SetUp();
  }

  // ffmpeg, ffprobe and the shell are the host's programs: a test that runs
  // under the emulator of a cross build cannot start them.
  static bool host_programs_unreachable() { return !tool_emulator().empty(); }

  // A program other than the tool, its standard output captured.
  ToolRun tool(const char *exe, const std::vector<std::string> &args) {
    RunOptions o;
    o.exe = exe;
    return run(args, o);
  }

  // ffprobe's view of a stream's video: width, height, pix_fmt,
  // r_frame_rate and nb_read_frames.
  Json probe(const fs::path &file) {
    ToolRun r =
        tool(kFfprobe, {"-v", "error", "-count_frames", "-show_entries",
                        "stream=width,height,pix_fmt,r_frame_rate,nb_read_frames,color_range",
                        "-of", "json", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    Json j;
    std::string error;
    EXPECT_TRUE(parse_json(r.out, j, error)) << error;
    return j["streams"].items.empty() ? Json{} : j["streams"].items[0];
  }

  // ffmpeg's decoding of a stream to raw planes in its own pixel format.
  std::string decode(const fs::path &file, const char *pix_fmt) {
    const fs::path raw = dir / "decoded.raw";
    ToolRun r = tool(kFfmpeg, {"-v", "error", "-y", "-i", file.string(), "-f", "rawvideo",
                               "-pix_fmt", pix_fmt, raw.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return slurp(raw);
  }

  // The tool's frame lines of --report json.
  static std::vector<Json> frame_lines(const std::string &text) {
    std::vector<Json> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
      Json j;
      std::string error;
      if (parse_json(l, j, error) && j["type"].s == "frame") v.push_back(j);
    }
    return v;
  }
};

RunOptions with_env(std::vector<std::string> env) {
  RunOptions o;
  o.env = std::move(env);
  return o;
}

// Planes that differ from pixel to pixel and frame to frame.
std::string samples(std::size_t n, int seed) {
  std::string v(n, '\0');
  std::uint32_t s = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  for (char &b : v) {
    s = s * 1103515245u + 12345u;
    b = static_cast<char>(s >> 16);
  }
  return v;
}

// Luma and colour, to a file, with the rate given or measured: ffprobe reads
// the size, pixel format, range, frame count and rate; a measured rate
// agrees with the capture times of the JSON lines within 1 %.
TEST_F(GrabY4m, FfprobeReadsSizeFormatFramesAndRate) {
  if (host_programs_unreachable()) GTEST_SKIP() << "runs ffmpeg or ffprobe, programs of the host";
  struct Case {
    std::vector<std::string> args, env;
    const char *pix_fmt;
    const char *rate;  // nullptr: measured
  } cases[] = {
      {{"-r", "64x48", "--rate", "25"}, {"VCAM_SENSOR=64x48"}, "gray", "25/1"},
      {{"-d", "/dev/ycbcr", "-c", "-r", "64x48", "--rate", "29.97"},
       {"VCAM_YCBCR_ACCEPT=64x48"},
       "yuv422p",
       "30000/1001"},
      {{"-r", "64x48"}, {"VCAM_RATE=50", "VCAM_SENSOR=64x48"}, "gray", nullptr},
      {{"-d", "/dev/ycbcr", "-c", "-r", "64x48"},
       {"VCAM_RATE=40", "VCAM_YCBCR_ACCEPT=64x48"},
       "yuv422p",
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pix_fmt + std::string(c.rate ? " given" : " measured"));
    const fs::path clip = dir / "clip.y4m";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-f", "y4m", "-n", "6", "-o", clip.string(), "--report", "json"});
    ToolRun r = run(args, with_env(c.env));
    ASSERT_EQ(r.status, 0) << r.err;
    const Json s = probe(clip);
    EXPECT_EQ(s["width"].n, 64);
    EXPECT_EQ(s["height"].n, 48);
    EXPECT_EQ(s["pix_fmt"].s, c.pix_fmt);
    EXPECT_EQ(s["color_range"].s, "pc");
    EXPECT_EQ(s["nb_read_frames"].s, "6");
    if (c.rate) {
      EXPECT_EQ(s["r_frame_rate"].s, c.rate);
      continue;
    }
    const std::vector<Json> frames = frame_lines(r.out);
    ASSERT_EQ(frames.size(), 6u) << r.out;
    const double times = 5e9 / (frames[5]["capture_ns"].n - frames[0]["capture_ns"].n);
    const std::string f = s["r_frame_rate"].s;
    const double stated =
        std::stod(f.substr(0, f.find('/'))) / std::stod(f.substr(f.find('/') + 1));
    EXPECT_NEAR(stated, times, times * 0.01) << f;
  }
}

// A clip of known planes, replayed by the virtual camera at its own size:
// the stream on standard output (and nothing else there) holds exactly the
// frames the tool received, as ffmpeg decodes them.
TEST_F(GrabY4m, FfmpegDecodesTheFramesTheToolReceived) {
  if (host_programs_unreachable()) GTEST_SKIP() << "runs ffmpeg or ffprobe, programs of the host";
  struct Case {
    std::vector<std::string> args;
    const char *tags, *pix_fmt;
    std::size_t frame_bytes;
  } cases[] = {
      {{"-r", "64x48"}, "Cmono", "gray", 64 * 48},
      {{"-d", "/dev/ycbcr", "-c", "-r", "64x48"}, "C422", "yuv422p", 2 * 64 * 48},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tags);
    std::vector<std::vector<std::uint8_t>> frames;
    std::string planes;
    for (int k = 0; k < 3; ++k) {
      const std::string f = samples(c.frame_bytes, k);
      frames.emplace_back(f.begin(), f.end());
      planes += f;
    }
    const fs::path source = dir / "source.y4m";
    framefeed_test::write_bytes(
        source.string(), framefeed_test::y4m_stream(
                             std::string("W64 H48 F30:1 ") + c.tags + " XCOLORRANGE=FULL", frames));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-f", "y4m", "-n", "3", "-o", "-"});
    ToolRun r = run(args, with_env({"VCAM_SCENE=" + source.string(), "VCAM_SENSOR=64x48",
                                    "VCAM_YCBCR_ACCEPT=64x48"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("frame 2 "), std::string::npos) << "the lines go to stderr: " << r.err;
    Y4m y;
    ASSERT_TRUE(split_y4m(r.out, c.frame_bytes, y)) << r.out.substr(0, 200);
    EXPECT_TRUE(y.tag("Ip") && y.tag("A1:1") && y.tag("XCOLORRANGE=FULL") &&
                y.tag(std::string(c.tags)))
        << y.header;
    const fs::path grabbed = dir / "grabbed.y4m";
    framefeed_test::write_bytes(grabbed.string(), r.out);
    EXPECT_TRUE(decode(grabbed, c.pix_fmt) == planes) << "ffmpeg decodes other planes";
  }
}

// Grabbed, replayed and grabbed again: the same planes byte for byte, for
// colour at the encoder's native size and for luma at the sensor's size.
TEST_F(GrabY4m, ARoundTripGivesTheSamePlanes) {
  struct Case {
    std::vector<std::string> args;
    std::size_t frame_bytes;
  } cases[] = {
      {{"-d", "/dev/ycbcr", "-c", "-r", "96x64"}, 2 * 96 * 64},
      {{"-r", "96x64"}, 96 * 64},
  };
  const std::vector<std::string> camera = {"VCAM_YCBCR_NATIVE=96x64", "VCAM_YCBCR_ACCEPT=96x64",
                                           "VCAM_SENSOR=96x64"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    const fs::path first = dir / "first.y4m", second = dir / "second.y4m";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-f", "y4m", "-n", "4", "-o", first.string()});
    ASSERT_EQ(run(args, with_env(camera)).status, 0);
    std::vector<std::string> replay = camera;
    replay.push_back("VCAM_SCENE=" + first.string());
    args.back() = second.string();
    ToolRun r = run(args, with_env(replay));
    ASSERT_EQ(r.status, 0) << r.err;
    Y4m a, b;
    ASSERT_TRUE(split_y4m(slurp(first), c.frame_bytes, a));
    ASSERT_TRUE(split_y4m(slurp(second), c.frame_bytes, b));
    ASSERT_EQ(a.frames.size(), 4u);
    EXPECT_TRUE(a.frames == b.frames) << "the replayed frames differ";
    EXPECT_NE(a.frames[0], a.frames[1]);  // the pattern moves: frame k is frame k
  }
}

// The tool's own PNG files replay as an image sequence, named with its
// printf-style number or as their folder; with VCAM_SCENE_LOOP=0 once.
TEST_F(GrabY4m, TheToolsPngFilesReplayAsAnImageSequence) {
  ToolRun r = run({"-r", "80x60", "-n", "3", "-o", out.string()}, with_env({"VCAM_SENSOR=80x60"}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string planes;
  for (int k = 0; k < 3; ++k) {
    Png png;
    ASSERT_TRUE(read_png(out / ("frame-000" + std::to_string(k) + ".png"), png));
    planes.append(png.pixels.begin(), png.pixels.end());
  }
  for (const std::string &scene : {(out / "frame-%04d.png").string(), out.string()}) {
    SCOPED_TRACE(scene);
    r = run({"-r", "80x60", "-n", "3", "-f", "y4m", "-o", "-"},
            with_env({"VCAM_SENSOR=80x60", "VCAM_SCENE=" + scene}));
    ASSERT_EQ(r.status, 0) << r.err;
    Y4m y;
    ASSERT_TRUE(split_y4m(r.out, 80 * 60, y));
    ASSERT_EQ(y.frames.size(), 3u);
    EXPECT_TRUE(y.frames[0] + y.frames[1] + y.frames[2] == planes);
  }
  // Played once, the sequence ends as a silent camera: the fourth frame
  // never comes.
  r = run(
      {"-r", "80x60", "-n", "4", "-f", "pgm", "--timeout", "200", "-o", (dir / "once").string()},
      with_env({"VCAM_SENSOR=80x60", "VCAM_SCENE=" + out.string(), "VCAM_SCENE_LOOP=0"}));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("frame 3: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the camera delivers nothing"), std::string::npos) << r.err;
  EXPECT_EQ(file_names(dir / "once").size(), 3u);
}

// A reader that goes away (| head -c 1000), or a file size limit: the run
// ends with the reason and status 1, not by a signal; a file keeps its
// complete frames, which ffprobe counts.
TEST_F(GrabY4m, AStreamThatCannotBeWrittenEndsTheRunCleanly) {
  if (host_programs_unreachable()) GTEST_SKIP() << "runs ffmpeg or ffprobe, programs of the host";
  RunOptions piped;
  piped.exe = "/bin/bash";
  piped.env = {"VCAM_SENSOR=64x48"};
  ToolRun r = run({"-c", "set -o pipefail; \"$0\" \"$@\" | head -c 1000 > /dev/null",
                   FRAMEFEED_GRAB_EXE, "-r", "64x48", "-n", "50", "-f", "y4m", "-o", "-"},
                  piped);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("framefeed-grab: cannot write the stream to standard output: Broken pipe"),
            std::string::npos)
      << r.err;

  const fs::path clip = dir / "limited.y4m";
  RunOptions limited;
  // Blocks of 512 or 1024 bytes: a few frames. (The shell keeps the last of
  // two settings of one name: the sensor is set here.)
  limited.shell_prefix = "ulimit -f 20 && export VCAM_SENSOR=64x48";
  r = run({"-r", "64x48", "-n", "50", "-f", "y4m", "-o", clip.string()}, limited);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write the stream to " + clip.string() + ": File too large"),
            std::string::npos)
      << r.err;
  const std::string bytes = slurp(clip);
  Y4m y;
  ASSERT_TRUE(split_y4m(bytes, 64 * 48, y)) << "the file ends inside a frame: " << bytes.size();
  ASSERT_GT(y.frames.size(), 0u);
  EXPECT_EQ(probe(clip)["nb_read_frames"].s, std::to_string(y.frames.size()));
}

// Runs refused before their first frame leave no stream behind.
TEST_F(GrabY4m, RefusedRunsLeaveNoStream) {
  const fs::path clip = dir / "refused.y4m";
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"-d", "/dev/ycbcr", "-r", "7x7", "-f", "y4m", "-o", clip.string()}, "accepts neither 7x7"},
      {{"-o", "-"}, "-o - (standard output) needs --format y4m"},
      {{"-f", "y4m", "-o", (dir / "no/such/folder.y4m").string()}, "No such file or directory"},
  };
  for (const Case &c : cases) {
    ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(fs::exists(clip));
  }
}

}  // namespace
