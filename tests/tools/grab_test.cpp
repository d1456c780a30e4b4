// framefeed-grab end to end on the virtual camera (run as a child process),
// and its formatting helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "grab_support.hpp"

extern char **environ;

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
};

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Png {
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> pixels;  // interleaved
  std::uint8_t at(int x, int y, int c) const {
    return pixels[(static_cast<std::size_t>(y) * width + x) * channels + c];
  }
};

bool read_png(const fs::path &path, Png &out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  out.channels = (image.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
  image.format = out.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
}

class Grab : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/framefeed-grab-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    out = dir / "frames";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the tool with args and the extra environment settings. When
  // interrupt_after_first_frame is set, sends SIGINT once the first frame
  // line has been printed.
  ToolRun run(const std::vector<std::string> &args, const std::vector<std::string> &env_extra = {},
              bool interrupt_after_first_frame = false) {
    std::vector<std::string> env_strings = {"VCAM_RATE=0", "VCAM_SENSOR=1280x960"};
    for (const auto &e : env_extra) env_strings.push_back(e);
    for (char **e = environ; *e; ++e) {
      const std::string s = *e;
      // The camera's and the logging library's settings are the test's own.
      if (s.rfind("VCAM_", 0) != 0 && s.rfind("LOGGER_", 0) != 0) env_strings.push_back(s);
    }
    std::vector<char *> envp, argv;
    for (auto &s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = FRAMEFEED_GRAB_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> a = args;
    for (auto &s : a) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    const std::string err_path = (dir / "stderr.txt").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
    posix_spawn_file_actions_addclose(&fa, out_pipe[1]);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out_pipe[1]);
    ToolRun r;
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << exe;
      close(out_pipe[0]);
      return r;
    }
    bool interrupted = false;
    char buf[4096];
    for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      r.out.append(buf, static_cast<std::size_t>(n));
      if (interrupt_after_first_frame && !interrupted &&
          r.out.find("\nframe 0 ") != std::string::npos) {
        kill(pid, SIGINT);
        interrupted = true;
      }
    }
    close(out_pipe[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.err = slurp(err_path);
    return r;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> v;
    if (fs::exists(out))
      for (const auto &e : fs::directory_iterator(out)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }

  // A still scene: a PGM (grey) or PPM (RGB) file of one colour.
  fs::path scene(const char *name, std::vector<int> colour) {
    const fs::path p = dir / name;
    std::ofstream f(p, std::ios::binary);
    f << (colour.size() == 3 ? "P6" : "P5") << "\n8 8\n255\n";
    for (int i = 0; i < 64; ++i)
      for (int c : colour) f.put(static_cast<char>(c));
    return p;
  }

  fs::path dir, out;
};

const std::regex kFrameLine(
    R"(frame (\d+)  (\d+)x(\d+)  stride (\d+)  \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z  interval (-|-?\d+\.\d{3} ms)( +scale \d+)?)");

TEST_F(Grab, WritesOneFilePerFrameAndReportsEach) {
  ToolRun r = run({"-r", "80x60", "-n", "3", "-f", "pgm", "-o", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files(),
            (std::vector<std::string>{"frame-0000.pgm", "frame-0001.pgm", "frame-0002.pgm"}));
  const std::string pgm = slurp(out / "frame-0001.pgm");
  const std::string header = "P5\n80 60\n255\n";
  EXPECT_EQ(pgm.substr(0, header.size()), header);
  EXPECT_EQ(pgm.size(), header.size() + 80 * 60);

  std::vector<std::string> frame_lines;
  for (const auto &l : r.lines())
    if (l.rfind("frame ", 0) == 0) frame_lines.push_back(l);
  ASSERT_EQ(frame_lines.size(), 3u) << r.out;
  for (std::size_t i = 0; i < 3; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(frame_lines[i], m, kFrameLine)) << frame_lines[i];
    EXPECT_EQ(m[1], std::to_string(i));
    EXPECT_EQ(m[2], "80");
    EXPECT_EQ(m[3], "60");
    EXPECT_EQ(i == 0, m[5] == "-") << frame_lines[i];
  }
  EXPECT_TRUE(std::regex_search(
      r.out,
      std::regex(
          R"(\n3 frames in \d+\.\d{3} s: .*interval min -?\d+\.\d{3} ms, max -?\d+\.\d{3} ms\n$)")))
      << r.out;
}

TEST_F(Grab, LumaPngHoldsTheStillScene) {
  const fs::path grey = scene("grey.pgm", {77});
  ToolRun r = run({"-r", "80x60", "-n", "1", "--scene", grey.string(), "-o", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  Png png;
  ASSERT_TRUE(read_png(out / "frame-0000.png", png));
  EXPECT_EQ(png.channels, 1);
  EXPECT_EQ(png.width, 80);
  EXPECT_EQ(png.height, 60);
  for (std::uint8_t v : png.pixels) ASSERT_EQ(v, 77);
}

TEST_F(Grab, ColourFramesAndContactSheetAreRgb) {
  const fs::path red = scene("red.ppm", {255, 0, 0});
  const fs::path sheet = dir / "sheet.png";
  ToolRun r = run({"-d", "/dev/ycbcr0", "-r", "64x48", "-c", "-n", "2", "--scene", red.string(),
                   "-s", sheet.string(), "-o", out.string()},
                  {"VCAM_YCBCR_ACCEPT=64x48"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files(), (std::vector<std::string>{"frame-0000.png", "frame-0001.png"}));
  Png png;
  ASSERT_TRUE(read_png(out / "frame-0001.png", png));
  ASSERT_EQ(png.channels, 3);
  EXPECT_EQ(png.width, 64);
  EXPECT_EQ(png.height, 48);
  EXPECT_GT(png.at(32, 24, 0), 200);
  EXPECT_LT(png.at(32, 24, 1), 60);
  EXPECT_LT(png.at(32, 24, 2), 60);

  Png grid;
  ASSERT_TRUE(read_png(sheet, grid));
  EXPECT_EQ(grid.channels, 3);
  EXPECT_GE(grid.width, 2 * 64);  // two tiles side by side
  EXPECT_GE(grid.height, 48);
  EXPECT_LT(grid.height, 2 * 48);
}

TEST_F(Grab, BadInputExplainsAndFails) {
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  struct Case {
    std::vector<std::string> args;
    std::string explanation;  // the tool's line
    std::string library;      // a message of the library, if any
  };
  const Case cases[] = {
      {{"-d", "/dev/video0"}, "framefeed-grab: unknown device /dev/video0", ""},
      {{"-d", "/dev/vcaXYZ"},
       "framefeed-grab: cannot open /dev/vcaXYZ",
       "Failed to init device /dev/vcaXYZ"},
      {{"-r", "abc"},
       "framefeed-grab: resolution \"abc\" is not WIDTHxHEIGHT",
       "Requested resolution error abc"},
      {{"-d", "/dev/ycbcr0", "-r", "1000x700"},
       "framefeed-grab: cannot open /dev/ycbcr0",
       "Invalid resolution 1000x700"},
      {{"-o", (dir / "file" / "frames").string()},
       "framefeed-grab: cannot create the output folder",
       ""},
      {{"-c"}, "framefeed-grab: --colour needs a /dev/ycbcr device", ""},
      {{"-d", "/dev/ycbcr0", "-c", "-f", "pgm"}, "framefeed-grab: --colour needs --format png", ""},
      {{"--scene", (dir / "missing.png").string()},
       "framefeed-grab: cannot read the scene image",
       ""},
      {{"-s", dir.string()}, "framefeed-grab: cannot write the contact sheet", ""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    if (std::find(args.begin(), args.end(), "-o") == args.end())
      args.insert(args.end(), {"-o", out.string()});
    args.insert(args.end(), {"-n", "2"});
    ToolRun r = run(args, {"VCAM_YCBCR_ACCEPT=640x480"});
    std::string what;
    for (const auto &a : c.args) what += a + " ";
    EXPECT_NE(r.status, 0) << what;
    EXPECT_NE(r.err.find(c.explanation), std::string::npos) << what << "\n" << r.err;
    if (!c.library.empty()) {
      EXPECT_NE(r.err.find(c.library), std::string::npos) << what << "\n" << r.err;
    }
    EXPECT_TRUE(files().empty()) << what;
  }
  ToolRun usage = run({"-n", "0"});
  EXPECT_NE(usage.status, 0);
  EXPECT_TRUE(files().empty());
}

// -v reports the library's information, -q only its errors, -qq nothing;
// the tool's own explanation of a failure always shows.
TEST_F(Grab, VerbosityFlagsChooseTheLibrarysMessages) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
    bool shown;
  };
  const Case cases[] = {
      {{}, "VCA Device", false},
      {{"-v"}, "VCA Device", true},
      {{"-r", "20x15!"}, "Prescaling 3072 is not possible", true},
      {{"-q", "-r", "20x15!"}, "Prescaling 3072 is not possible", false},
      {{"-q", "-d", "/dev/vcaXYZ"}, "Failed to init device /dev/vcaXYZ", true},
      {{"-qq", "-d", "/dev/vcaXYZ"}, "Failed to init device /dev/vcaXYZ", false},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", out.string(), "-n", "1"});
    ToolRun r = run(args);
    std::string what;
    for (const auto &a : c.args) what += a + " ";
    EXPECT_EQ(r.err.find(c.message) != std::string::npos, c.shown) << what << "\n" << r.err;
    if (r.status != 0) {
      EXPECT_NE(r.err.find("framefeed-grab: cannot open"), std::string::npos) << what << "\n"
                                                                              << r.err;
    }
  }
}

TEST_F(Grab, InterruptStopsAfterTheCurrentFrameAndReleasesEverything) {
  // Pass-through frames: a frame still out when the loader is deleted would
  // show as the library's "Release all images..." error.
  ToolRun r = run({"-r", "80x60@", "-n", "100000", "-f", "pgm", "-o", out.string()},
                  {"VCAM_RATE=200"}, true);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.err.find("Release all images"), std::string::npos) << r.err;
  const std::vector<std::string> lines = r.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("interrupted: ", 0), 0u) << lines.back();
  std::size_t frame_lines = 0;
  for (const auto &l : lines) frame_lines += l.rfind("frame ", 0) == 0;
  EXPECT_GE(frame_lines, 1u);
  EXPECT_LT(frame_lines, 100000u);
  EXPECT_EQ(files().size(), frame_lines);
}

// A camera that stops delivering ends the run after the time-out, with the
// device and the time waited; the frames before are kept.
TEST_F(Grab, SilentCameraEndsTheRunAfterTheTimeout) {
  ToolRun r = run({"-r", "80x60@", "-n", "5", "-f", "pgm", "--timeout", "100", "-o", out.string()},
                  {"VCAM_STALL_AFTER=2"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("frame 2: no frame from /dev/vca within 100 ms"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Release all images"), std::string::npos) << r.err;
  EXPECT_EQ(files().size(), 2u);
}

// Ctrl-C ends a wait for a frame that never comes at once, whatever the
// time-out.
TEST_F(Grab, InterruptEndsAWaitForAFrameThatNeverComes) {
  ToolRun r = run({"-r", "80x60", "-n", "5", "-f", "pgm", "--timeout", "60000", "-o", out.string()},
                  {"VCAM_STALL_AFTER=1"}, true);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(files().size(), 1u);
  const std::vector<std::string> lines = r.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("interrupted: ", 0), 0u) << lines.back();
}

TEST(GrabFormat, TimestampsAreIso8601Utc) {
  const std::pair<std::uint64_t, const char *> cases[] = {
      {0, "1970-01-01T00:00:00.000000000Z"},
      {1700000000123456000ull, "2023-11-14T22:13:20.123456000Z"},
      {951782400000000001ull, "2000-02-29T00:00:00.000000001Z"},
      {1709164800000000000ull, "2024-02-29T00:00:00.000000000Z"},
      {4102444799999999999ull, "2099-12-31T23:59:59.999999999Z"},
  };
  for (const auto &[ns, text] : cases) EXPECT_EQ(grab::iso8601_utc(ns), text) << ns;
}

TEST(GrabFormat, IntervalsAndSummary) {
  EXPECT_EQ(grab::milliseconds(33333333), "33.333 ms");
  EXPECT_EQ(grab::milliseconds(999), "0.001 ms");
  EXPECT_EQ(grab::milliseconds(-1500000), "-1.500 ms");

  grab::FrameStats one;
  EXPECT_EQ(one.add(5), 0);
  EXPECT_EQ(one.summary(), "1 frame (no interval)");

  grab::FrameStats stats;
  const std::uint64_t t0 = 1700000000000000000ull;
  stats.add(t0);
  EXPECT_EQ(stats.add(t0 + 20000000), 20000000);
  EXPECT_EQ(stats.add(t0 + 30000000), 10000000);
  EXPECT_EQ(stats.summary(),
            "3 frames in 0.030 s: 66.67 frames/s, interval min 10.000 ms, max 20.000 ms");

  EXPECT_EQ(grab::progress_bar(5, 10, 10), "[#####-----] 5/10");
}

}  // namespace
