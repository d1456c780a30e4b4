// framefeed-grab under pressure: writers slower than the camera, the JSON
// report, a full disk, a scene whose header asks for too much memory, and
// scenes that are FIFOs or noise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "grab_run.hpp"

namespace {

using namespace grab_test;

struct Report {
  std::vector<Json> frames;
  Json summary;
};

Report parse_report(const ToolRun &r) {
  Report rep;
  for (const std::string &line : r.lines()) {
    Json j;
    std::string error;
    EXPECT_TRUE(parse_json(line, j, error)) << error;
    if (j["type"].s == "frame")
      rep.frames.push_back(j);
    else if (j["type"].s == "summary")
      rep.summary = j;
    else
      ADD_FAILURE() << "neither a frame nor the summary: " << line;
  }
  return rep;
}

using GrabPace = GrabTest;

// Environment settings that preload the shim which makes every rename, the
// last step of writing an image, take delay_ms first.
std::vector<std::string> slow_writing(int delay_ms) {
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  if (const char *v = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + v;
  return {"LD_PRELOAD=" GRAB_SLOW_RENAME, "GRAB_TEST_RENAME_DELAY_MS=" + std::to_string(delay_ms),
          asan};
}

// A fast camera (2 ms a frame) and one writer that needs 40 ms a file: the
// writer cannot keep up. Waiting misses camera frames, --drop skips written
// ones, and the report tells which, exactly.
TEST_F(GrabPace, SlowWritersShowAsMissedOrDroppedFrames) {
  const std::vector<std::string> slow = {"-r",        "320x240", "-n",       "12",
                                         "--writers", "1",       "--report", "json"};
  RunOptions fast;
  fast.env = slow_writing(40);
  fast.env.push_back("VCAM_RATE=500");

  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "--drop" : "waiting");
    std::vector<std::string> args = slow;
    args.insert(args.end(), {"-o", out.string()});
    if (drop) args.push_back("--drop");
    ToolRun r = run(args, fast);
    ASSERT_EQ(r.status, 0) << r.err;
    const Report rep = parse_report(r);
    ASSERT_EQ(rep.frames.size(), 12u);
    ASSERT_EQ(rep.summary["frames"].n, 12);

    // Missed frames: those the gaps between capture times held.
    int missed = 0, dropped = 0;
    std::set<std::string> expected_files;
    for (std::size_t i = 0; i < rep.frames.size(); ++i) {
      const Json &f = rep.frames[i];
      EXPECT_EQ(f["frame"].n, static_cast<double>(i));
      // The library's count: the sequence moves on by the frame and those
      // missed before it.
      if (i > 0)
        EXPECT_EQ(f["sequence"].n, rep.frames[i - 1]["sequence"].n + 1 + f["missed"].n)
            << "frame " << i;
      else
        EXPECT_EQ(f["sequence"].n, 0);
      missed += static_cast<int>(f["missed"].n);
      if (f["dropped"].b) {
        ++dropped;
        EXPECT_EQ(f["file"].kind, Json::Kind::null);
      } else {
        expected_files.insert(fs::path(f["file"].s).filename().string());
      }
    }
    EXPECT_EQ(rep.summary["missed"].n, missed);
    EXPECT_EQ(rep.summary["dropped"].n, dropped);
    EXPECT_EQ(rep.summary["files"].n, static_cast<double>(expected_files.size()));
    const std::vector<std::string> written = files();
    EXPECT_EQ(std::set<std::string>(written.begin(), written.end()), expected_files);
    EXPECT_GT(rep.summary["queue_waits"].n, 0);
    if (drop) {
      EXPECT_GT(dropped, 0);
      EXPECT_NE(r.err.find("frames are dropped while the queue is full"), std::string::npos)
          << r.err;
    } else {
      EXPECT_EQ(dropped, 0);
      EXPECT_GT(missed, 0);
      EXPECT_NE(r.err.find("frames are missed while the tool waits"), std::string::npos) << r.err;
    }
    fs::remove_all(out);
  }
}

TEST_F(GrabPace, JsonReportMatchesTheFilesWritten) {
  ToolRun r = run({"-d", "/dev/ycbcr", "-r", "320x240", "-c", "-n", "5", "--report", "json", "-o",
                   out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const Report rep = parse_report(r);
  ASSERT_EQ(rep.frames.size(), 5u);
  EXPECT_EQ(rep.summary["frames"].n, 5);
  EXPECT_EQ(rep.summary["files"].n, static_cast<double>(files().size()));
  EXPECT_EQ(rep.summary["delivered"].s, "320x240");
  EXPECT_EQ(rep.summary["requested"].s, "320x240");
  EXPECT_EQ(rep.summary["dropped"].n, 0);
  for (const Json &f : rep.frames) {
    EXPECT_TRUE(fs::exists(f["file"].s)) << f["file"].s;
    EXPECT_EQ(f["width"].n, 320);
    EXPECT_EQ(f["capture_time"].s.size(), 30u);
  }
  EXPECT_EQ(rep.frames[0]["interval_ns"].kind, Json::Kind::null);
}

// A camera that loses every third frame: the lines count them as missed, in
// the sequence numbers and in the summary, from the library's estimate.
TEST_F(GrabPace, CameraThatLosesFramesShowsThemMissed) {
  RunOptions lossy;
  lossy.env = {"VCAM_RATE=50", "VCAM_SKIP=every:3"};
  ToolRun r = run({"-r", "160x120", "-n", "9", "--report", "json", "-o", out.string()}, lossy);
  ASSERT_EQ(r.status, 0) << r.err;
  const Report rep = parse_report(r);
  ASSERT_EQ(rep.frames.size(), 9u);
  double missed = 0;
  for (std::size_t i = 1; i < rep.frames.size(); ++i) {
    const Json &f = rep.frames[i];
    EXPECT_EQ(f["sequence"].n, rep.frames[i - 1]["sequence"].n + 1 + f["missed"].n) << i;
    missed += f["missed"].n;
  }
  // Frames 2, 5, 8 and 11 of the camera's first 13 are lost (the exact
  // counts are the library's tests).
  EXPECT_GT(missed, 0);
  EXPECT_EQ(rep.summary["missed"].n, missed);
  EXPECT_EQ(rep.frames.back()["sequence"].n, 8 + missed);
}

// A folder on a tiny file system that fills up during the run.
class GrabFullDisk : public GrabTest {
 protected:
  void SetUp() override {
    GrabTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    disk = dir / "disk";
    fs::create_directories(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here";
    mounted = true;
  }
  void TearDown() override {
    if (mounted) umount2(disk.c_str(), MNT_DETACH);
    GrabTest::TearDown();
  }
  // Every file left is complete; no temporary file stays.
  void expect_only_complete_images(const fs::path &folder, const std::string &format) {
    for (const std::string &name : file_names(folder)) {
      EXPECT_NE(name[0], '.') << "temporary file left: " << name;
      if (format == "pgm") {
        EXPECT_EQ(fs::file_size(folder / name),
                  std::string("P5\n320 240\n255\n").size() + 320 * 240)
            << name;
      } else {
        Png png;
        EXPECT_TRUE(read_png(folder / name, png)) << name << " is not a whole PNG";
      }
    }
  }
  fs::path disk;
  bool mounted = false;
};

TEST_F(GrabFullDisk, LeavesNoPartialImage) {
  for (const std::string format : {"pgm", "png"}) {
    SCOPED_TRACE(format);
    const fs::path folder = disk / format;
    // Level 0: PNG files as large as PGM ones, so the disk fills within the run.
    ToolRun r =
        run({"-r", "320x240", "-n", "20", "-f", format, "--png-level", "0", "-o", folder.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    expect_only_complete_images(folder, format);
    EXPECT_GE(file_names(folder).size(), 2u);  // the disk filled during the run
    fs::remove_all(folder);
  }
}

TEST_F(GrabFullDisk, LeavesNoPartialContactSheet) {
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    filler << std::string(250 * 1024, 'x');
  }
  ToolRun r = run({"-r", "320x240", "-n", "4", "--png-level", "0", "-s",
                   (disk / "sheet.png").string(), "-o", out.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write " + (disk / "sheet.png").string()), std::string::npos)
      << r.err;
  EXPECT_EQ(file_names(disk), std::vector<std::string>{"filler"});
  EXPECT_EQ(files().size(), 4u);
}

std::uint32_t crc32(const std::string &bytes) {
  std::uint32_t c = 0xffffffffu;
  for (const char ch : bytes) {
    c ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

std::string be32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG of width x height RGB pixels whose image data is a zlib header only.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  const std::string ihdr = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\0\0\0", 5);
  const std::string idat = "IDAT\x78\x01";
  return "\x89PNG\r\n\x1a\n" + be32(13) + ihdr + be32(crc32(ihdr)) + be32(2) + idat +
         be32(crc32(idat)) + be32(0) + "IEND" + be32(crc32("IEND"));
}

// Scene headers that promise more than the scene limit or their files hold
// are refused before the pixels are allocated: the run stays within a small
// address space. --scene refuses the image and VCAM_SCENE warns, both with
// the reason (the tool's or libpng's); VCAM_SCENE keeps the pattern.
TEST_F(GrabPace, HugeSceneHeadersAreRefusedWithinLittleMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#endif
  // qemu-user keeps a limit on its own address space, in which it reserves
  // the emulated program's whole: the limit would not hold the tool.
  if (!tool_emulator().empty()) GTEST_SKIP() << "the tool runs under an emulator";
  struct Scene {
    const char *name;
    std::string bytes, reason;
  };
  const Scene scenes[] = {
      {"huge.ppm", "P6\n16384 16384\n65535\n", "beyond the scene limit"},
      {"short.ppm", "P6\n4096 4096\n65535\n\x01\x02", "truncated PGM/PPM file"},
      {"huge.png", png_header(16384, 16384), "exceeds user limit"},
      {"short.png", png_header(4096, 4096), "truncated PNG file"},
  };
  RunOptions limited;
  limited.shell_prefix = "ulimit -v 150000";  // KiB: below what the headers ask for
  for (const Scene &s : scenes) {
    const fs::path path = dir / s.name;
    std::ofstream(path, std::ios::binary) << s.bytes;
    ToolRun r = run({"--scene", path.string(), "-n", "1", "-o", out.string()}, limited);
    EXPECT_EQ(r.status, 1) << s.name << "\n" << r.err;
    EXPECT_NE(r.err.find("cannot play the scene " + path.string() + ": "), std::string::npos)
        << s.name << "\n"
        << r.err;
    EXPECT_NE(r.err.find(s.reason), std::string::npos) << s.name << "\n" << r.err;
    RunOptions by_setting = limited;
    by_setting.env = {"VCAM_SCENE=" + path.string()};
    r = run({"-n", "1", "-o", out.string()}, by_setting);
    EXPECT_EQ(r.status, 0) << s.name << "\n" << r.err;
    EXPECT_NE(r.err.find("vcam: VCAM_SCENE " + path.string() + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(s.reason), std::string::npos) << s.name << "\n" << r.err;
  }
}

// A FIFO is refused at once, through --scene (the run fails) and VCAM_SCENE
// (the warning, and the pattern plays), instead of waiting for a writer: a
// run that still waits after 20 s is ended by opening the FIFO's other end.
// Noise after a PNG signature is refused with a printable reason.
TEST_F(GrabPace, FifosAndNoiseAsScenesAreRefusedWithTheReason) {
  const fs::path fifo = dir / "scene.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto unblocked = [&](const std::vector<std::string> &args, const RunOptions &options) {
    std::atomic<bool> done{false}, waited{false};
    std::thread watchdog([&] {
      for (int ms = 0; !done; ms += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (ms < 20000 || done) continue;
        waited = true;
        close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      }
    });
    ToolRun r = run(args, options);
    done = true;
    watchdog.join();
    EXPECT_FALSE(waited) << "the run waited for a writer";
    return r;
  };
  ToolRun r = unblocked({"--scene", fifo.string(), "-n", "1", "-o", out.string()}, {});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot play the scene " + fifo.string() + ": a FIFO, not a regular file"),
            std::string::npos)
      << r.err;
  RunOptions by_setting;
  by_setting.env = {"VCAM_SCENE=" + fifo.string()};
  r = unblocked({"-n", "1", "-o", out.string()}, by_setting);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("vcam: VCAM_SCENE " + fifo.string() + ": a FIFO, not a regular file"),
            std::string::npos)
      << r.err;

  std::mt19937 random(5);
  const fs::path noise = dir / "noise.png";
  for (int i = 0; i < 16; ++i) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    const int length = static_cast<int>(random() % 400);
    for (int k = 0; k < length; ++k) bytes += static_cast<char>(random() & 0xff);
    std::ofstream(noise, std::ios::binary) << bytes;
    r = run({"--scene", noise.string(), "-n", "1", "-o", out.string()});
    EXPECT_EQ(r.status, 1) << i << ": " << r.err;
    const std::string said = "cannot play the scene " + noise.string() + ": ";
    const std::size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << i << ": " << r.err;
    const std::string reason = r.err.substr(at + said.size());
    EXPECT_GT(reason.size(), 1u) << i << ": no reason";
    EXPECT_TRUE(
        std::all_of(reason.begin(), reason.end() - 1, [](char c) { return c >= 0x20 && c < 0x7f; }))
        << i << ": " << reason;
  }
}

}  // namespace
