// framefeed-grab end to end on the virtual camera (run as a child process):
// files and lines, the refusals of the command line, interrupts, the manual
// page; and its formatting helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "grab_run.hpp"
#include "grab_support.hpp"

namespace {

using namespace grab_test;

// A still scene: a PGM (grey) or PPM (RGB) file of one colour.
fs::path scene(const fs::path &dir, const char *name, std::vector<int> colour) {
  const fs::path p = dir / name;
  std::ofstream f(p, std::ios::binary);
  // Three values make a binary colour PPM, one a binary grey PGM. The header's 8 x 8 size must
  // agree with the 64 pixels written below: {255, 0, 0} puts 192 bytes after it.
  f << (colour.size() == 3 ? "P6" : "P5") << "\n8 8\n255\n";
  for (int i = 0; i < 64; ++i)
    for (int c : colour) f.put(static_cast<char>(c));
  return p;
}

// Used with regex_match, so the pattern must cover the whole line. The groups are 1 the frame
// number, 2 and 3 the size, 4 the stride, 5 the interval, 6 the scale and 7 the missed frames; a
// new group in front of these shifts the indices the tests use.
const std::regex kFrameLine(
    R"(frame (\d+)  (\d+)x(\d+)  stride (\d+)  \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z  interval (-|-?\d+\.\d{3} ms)( +scale \d+)?( +missed \d+)?)");

using Grab = GrabTest;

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
  // A busy machine may come late for a frame of the camera: missed, not dropped.
  EXPECT_TRUE(std::regex_search(
      r.out,
      std::regex(R"(\n3 frames in \d+\.\d{3} s: .*, \d+ missed, 0 dropped; interval min .*; )"
                 R"(latency median .*, p99 .*; wrote 3 files \(.*\), .* each, up to .* )"
                 R"(files/s on \d+ threads?\n$)")))
      << r.out;
}

// The run names no format, so this also fixes PNG as the default. The value 77 must come back
// exactly, which a change of range or gamma on the way would break.
TEST_F(Grab, LumaPngHoldsTheStillScene) {
  const fs::path grey = scene(dir, "grey.pgm", {77});
  ToolRun r = run({"-r", "80x60", "-n", "1", "--scene", grey.string(), "-o", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  Png png;
  ASSERT_TRUE(read_png(out / "frame-0000.png", png));
  EXPECT_EQ(png.channels, 1);
  EXPECT_EQ(png.width, 80);
  EXPECT_EQ(png.height, 60);
  // ASSERT ends the test at the first wrong pixel instead of reporting up to 4800 of them.
  for (std::uint8_t v : png.pixels) ASSERT_EQ(v, 77);
}

TEST_F(Grab, ColourFramesAndContactSheetAreRgb) {
  const fs::path red = scene(dir, "red.ppm", {255, 0, 0});
  const fs::path sheet = dir / "sheet.png";
  // Several writers fill the sheet's tiles at once; every tile must be red.
  ToolRun r = run({"-d", "/dev/ycbcr0", "-r", "64x48", "-c", "-n", "4", "--writers", "2", "--scene",
                   red.string(), "-s", sheet.string(), "-o", out.string()},
                  RunOptions{{"VCAM_YCBCR_ACCEPT=64x48"}, FRAMEFEED_GRAB_EXE, false, ""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files().size(), 4u);
  Png png;
  ASSERT_TRUE(read_png(out / "frame-0003.png", png));
  ASSERT_EQ(png.channels, 3);
  EXPECT_EQ(png.width, 64);
  EXPECT_EQ(png.height, 48);
  // The sample is the centre of the 64 x 48 frame. Bounds are used instead of exact values: red
  // must be strong and the other two channels weak, which also catches swapped channels.
  EXPECT_GT(png.at(32, 24, 0), 200);
  EXPECT_LT(png.at(32, 24, 1), 60);
  EXPECT_LT(png.at(32, 24, 2), 60);

  Png grid;
  ASSERT_TRUE(read_png(sheet, grid));
  EXPECT_EQ(grid.channels, 3);
  // Only a minimum is asked, so the sheet may be larger than its tiles together.
  ASSERT_GE(grid.width, 2 * 64);  // a grid of 2 x 2 tiles
  ASSERT_GE(grid.height, 2 * 48);
  // One point is sampled in each quarter of the sheet, half a tile in from the quarter's corner.
  // On a sheet of 128 x 96, tile 1,1 is read at (96, 72).
  for (int tx = 0; tx < 2; ++tx)
    for (int ty = 0; ty < 2; ++ty)
      EXPECT_GT(grid.at(tx * grid.width / 2 + 32, ty * grid.height / 2 + 24, 0), 200)
          << "tile " << tx << "," << ty;
}

// Each command line: its exit status, fragments its output must hold and
// fragments it must not; refusals write no file.
TEST_F(Grab, CommandLinesAnswerWithTheirReason) {
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> shown, hidden;
    std::string exe = FRAMEFEED_GRAB_EXE;
    std::vector<std::string> env = {};
  };
  const std::string tool = "framefeed-grab: ";
  const Case cases[] = {
      // Refused before anything is opened: no library line precedes them.
      {{"-d", "/dev/video0"}, 1, {tool + "unknown device /dev/video0"}, {"[error]"}},
      {{"-d", "/dev/vca1"},
       1,
       {tool + "unknown device /dev/vca1: camera devices are /dev/vca or /dev/vca_camera_0N "
               "(luma; camera N 0 to 3) and /dev/ycbcr... (luma and colour)"},
       {"[error]", "see the messages above"}},
      {{"-d", "/dev/vca_camera_04"}, 1, {"unknown device /dev/vca_camera_04: "}, {"[error]"}},
      {{"-r", "abc"},
       1,
       {tool + "resolution \"abc\" is not WIDTHxHEIGHT (for example 640x480)"},
       {"[error]", "Requested resolution error"}},
      {{"-qq", "-r", "0x0"}, 1, {"width and height must be 1 or more"}, {"messages above"}},
      // The library reads no further than the height; the tool refuses a tail.
      {{"-r", "640x480x"},
       1,
       {tool + "resolution \"640x480x\": \"x\" after the height is not a modifier (\"!\" "
               "prescaler and \"@\" pass-through, on /dev/vca)"},
       {"[error]", "grabbing"}},
      {{"-r", "640x480x360"}, 1, {"\"x360\" after the height is not a modifier"}, {}},
      {{"-r", "640x480 "}, 1, {"\" \" after the height is not a modifier"}, {}},
      {{"-r", "320x240!@", "-n", "1"}, 0, {}, {"after the height"}},
      {{"-n", "abc"}, 2, {tool + "--frames: abc is not a number"}, {"not in range"}},
      {{"-n", "0"}, 2, {"--frames: 0 is not between 1 and 1000000"}, {}},
      {{"--png-level", "10"}, 2, {"--png-level: 10 is not between 0 and 9"}, {}},
      {{"--timeout", "abc"}, 2, {tool + "--timeout: abc is not a number"}, {"not in range"}},
      {{"--timeout", "-1"}, 2, {"--timeout: -1 is not between 0 and 86400000"}, {}},
      {{"--camera-rate", "abc"},
       2,
       {tool + "--camera-rate: abc is not a number"},
       {"not in range"}},
      {{"--camera-rate", "-1"}, 2, {tool + "--camera-rate: -1 is not 0 or more"}, {"not in range"}},
      {{"--report", "xml"}, 2, {tool + "--report"}, {}},
      {{"-o", (dir / "file" / "frames").string()}, 1, {"cannot create the output folder"}, {}},
      {{"-c"}, 1, {"--colour needs a /dev/ycbcr device"}, {}},
      {{"-d", "/dev/ycbcr0", "-c", "-f", "pgm"}, 1, {"--colour needs --format png"}, {}},
      {{"--scene", (dir / "missing.png").string()},
       1,
       {"cannot play the scene " + (dir / "missing.png").string() + ": No such file or directory"},
       {}},
      {{"-s", dir.string()}, 1, {"cannot write the contact sheet"}, {}},
      {{"-d", "/dev/vca", "-d", "/dev/ycbcr0", "-d", "/dev/vca"},
       1,
       {tool + "--device /dev/vca is given twice"},
       {"[error]"}},
      {{"-d", "/dev/vca", "-d", "/dev/vca_camera_01", "-c"},
       1,
       {tool + "--colour needs a /dev/ycbcr device: /dev/vca delivers luma only"},
       {}},
      {{"-d", "/dev/vca", "-d", "/dev/ycbcr0", "-s", (dir / "sheet.png").string()},
       1,
       {tool + "--contact-sheet takes one device, not 2"},
       {}},
      {{"-d", "/dev/vca", "-d", "/dev/ycbcr0", "-f", "y4m", "-o", (dir / "two.y4m").string()},
       1,
       {tool + "--format y4m takes one device, not 2"},
       {}},
      // Refused by the device: the library's reason in the tool's line.
      {{"-d", "/dev/ycbcr0", "-r", "1000x700"},
       1,
       {"[error]",
        tool + "/dev/ycbcr0 accepts neither 1000x700 nor any doubling of it (Invalid resolution "
               "1000x700 - native resolution is 1920x1080)"},
       {}},
      {{"-qq", "-d", "/dev/ycbcr0", "-r", "1000x700"},
       1,
       {"accepts neither 1000x700"},
       {"[error]", "see the messages above"}},
      {{"-r", "641x481", "--exact"},
       1,
       {tool + "--exact: /dev/vca delivers 1280x960 (asked 641x481"},
       {"grabbing"}},
      // Verbosity: -v shows information, -q hides warnings.
      {{"-v", "-n", "1"}, 0, {"[info]"}, {}},
      {{"-r", "20x15!", "-n", "1"}, 0, {"Prescaling 3072 is not possible"}, {"[info]"}},
      {{"-q", "-r", "20x15!", "-n", "1"}, 0, {}, {"Prescaling 3072 is not possible"}},
      // Delivered sizes other than the request are named in the header.
      {{"-r", "99999x99999", "-n", "1"},
       0,
       {"from /dev/vca at 1280x960 (asked 99999x99999: the sensor's size is the largest"},
       {}},
      {{"-r", "1x1", "-n", "1"}, 0, {"at 80x60 (asked 1x1: "}, {}},
      {{"-d", "/dev/ycbcr0", "-r", "160x120", "-n", "1"},
       0,
       {"at 320x240 (asked 160x120, scale 1: ", "  scale 1"},
       {}},
      {{"-d", "/dev/vca_camera_02", "-n", "1"}, 0, {"from /dev/vca_camera_02 at 640x480 into"}, {}},
      // Settings of the virtual camera that cannot be read warn; defaults stay.
      {{"-n", "1"},
       0,
       {"vcam: VCAM_SENSOR abc: not WIDTHxHEIGHT (1 to 16384 each); using 1280x960",
        "vcam: VCAM_RATE fast: not a frame rate (0 or more frames/s); using 30",
        "vcam: VCAM_YCBCR_NATIVE 0x0: not WIDTHxHEIGHT", "\"64x\" is not WxH or WxH=DWxDH",
        "vcam: VCAM_STALL_AFTER soon: not a number of frames (0 or more); using no stall"},
       {},
       FRAMEFEED_GRAB_EXE,
       {"VCAM_SENSOR=abc", "VCAM_RATE=fast", "VCAM_YCBCR_NATIVE=0x0",
        "VCAM_YCBCR_ACCEPT=320x240,64x", "VCAM_STALL_AFTER=soon"}},
      // Without the virtual camera, a PC has no camera driver.
      {{"-d", "/dev/vca"},
       1,
       {tool + "cannot open /dev/vca: no camera driver (on a PC, preload libvcam.so: see README)"},
       {},
       FRAMEFEED_GRAB_PLAIN_EXE},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    if (std::find(args.begin(), args.end(), "-o") == args.end())
      args.insert(args.end(), {"-o", out.string()});
    if (std::find(args.begin(), args.end(), "-n") == args.end())
      args.insert(args.end(), {"-n", "2"});
    RunOptions options;
    options.exe = c.exe;
    options.env = c.env;
    options.env.push_back("VCAM_YCBCR_ACCEPT=320x240,640x480");
    ToolRun r = run(args, options);
    std::string what;
    for (const auto &a : c.args) what += a + " ";
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.status, c.status) << what << "\n" << all;
    for (const auto &s : c.shown) EXPECT_NE(all.find(s), std::string::npos) << what << "\n" << all;
    for (const auto &s : c.hidden) EXPECT_EQ(all.find(s), std::string::npos) << what << "\n" << all;
    if (c.status != 0) {
      EXPECT_TRUE(files().empty()) << what;
      // The explanation is one line of the tool's own, the last one.
      EXPECT_EQ(r.err.rfind(tool), r.err.rfind('\n', r.err.size() - 2) + 1) << what << "\n"
                                                                            << r.err;
    }
    fs::remove_all(out);
  }
}

// Several devices at once: every device's frames, file names that carry the
// device, colour for the encoder only, a summary per device.
TEST_F(Grab, SeveralDevicesAtOnce) {
  // One /dev/ycbcr device among those named is enough for -c to be accepted, whereas the row above
  // with two VCA devices is refused.
  ToolRun r = run({"-d", "/dev/vca", "-d", "/dev/ycbcr0", "-c", "-r", "320x240", "-n", "2", "-o",
                   out.string(), "--report", "lines"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files(), (std::vector<std::string>{"vca-frame-0000.png", "vca-frame-0001.png",
                                               "ycbcr0-frame-0000.png", "ycbcr0-frame-0001.png"}));
  Png png;
  ASSERT_TRUE(read_png(out / "vca-frame-0001.png", png));
  EXPECT_EQ(png.channels, 1);
  ASSERT_TRUE(read_png(out / "ycbcr0-frame-0001.png", png));
  EXPECT_EQ(png.channels, 3);
  // The lines are searched for anywhere in the output, so the test does not depend on how those of
  // the two devices are interleaved.
  for (const char *device : {"/dev/vca", "/dev/ycbcr0"}) {
    const std::string d = device;
    EXPECT_NE(r.out.find("grabbing 2 frames from " + d + " at 320x240"), std::string::npos);
    EXPECT_NE(r.out.find("frame 1  " + d + "  320x240  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n" + d + ": 2 frames in "), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find("\nwrote 4 files ("), std::string::npos) << r.out;

  fs::remove_all(out);
  r = run({"-d", "/dev/vca", "-d", "/dev/vca_camera_01", "-r", "160x120@", "-n", "3", "-o",
           out.string(), "--report", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each line is a JSON object of its own. A frame line adds 1 under its device and any other line
  // adds its "frames" number, so equal maps mean that the summaries agree with the frames
  // reported. A line without a device would be entered under an empty name and fail the
  // comparison.
  std::map<std::string, int> frames, summaries;
  for (const std::string &line : r.lines()) {
    Json j;
    std::string error;
    ASSERT_TRUE(parse_json(line, j, error)) << line << ": " << error;
    (j["type"].s == "frame" ? frames : summaries)[j["device"].s] +=
        j["type"].s == "frame" ? 1 : static_cast<int>(j["frames"].n);
  }
  EXPECT_EQ(frames, (std::map<std::string, int>{{"/dev/vca", 3}, {"/dev/vca_camera_01", 3}}));
  EXPECT_EQ(summaries, frames);
}

TEST_F(Grab, InterruptStopsAfterTheCurrentFrameAndReleasesEverything) {
  // Pass-through frames: a frame still out when the loader is deleted would
  // show as the library's "Release all images..." error. Ctrl-C, SIGTERM and
  // SIGHUP end the run alike: every frame reported is written in full, and no
  // temporary file is left.
  const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto &[sig, status] : signals) {
    SCOPED_TRACE(strsignal(sig));
    // The files are counted at the end of each round, so those of the previous signal must go
    // first.
    fs::remove_all(out);
    RunOptions options;
    // This replaces the default rate of 0. At 200 frames/s the 100000 frames asked for would take
    // 500 s, which leaves ample time for the signal to arrive during the run.
    options.env = {"VCAM_RATE=200"};
    options.interrupt_after_first_frame = true;
    options.interrupt_signal = sig;
    ToolRun r =
        run({"-r", "80x60@", "-n", "100000", "-f", "pgm", "-o", out.string(), "--report", "lines"},
            options);
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.err.find("Release all images"), std::string::npos) << r.err;
    const std::vector<std::string> lines = r.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("interrupted: ", 0), 0u) << lines.back();
    std::size_t frame_lines = 0;
    for (const auto &l : lines) frame_lines += l.rfind("frame ", 0) == 0;
    EXPECT_GE(frame_lines, 1u);
    EXPECT_LT(frame_lines, 100000u);
    // The equality also fails for a file without a line or a temporary file left behind, since
    // files() lists whatever is in the folder.
    EXPECT_EQ(files().size(), frame_lines);  // every frame reported was written in full
  }
}

// The manual page describes every option that --help lists; the usage line
// names the tool, not the path it was started by.
TEST_F(Grab, ManualPageNamesEveryOption) {
  ToolRun help = run({"--help"});
  ASSERT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\nUsage: framefeed-grab [OPTIONS]\n"), std::string::npos) << help.out;
  std::string page = slurp(FRAMEFEED_GRAB_MAN_PAGE);
  ASSERT_FALSE(page.empty());
  // The page is roff source, where a hyphen is written \- and a font change \fB or the like. Both
  // are undone so that \fB\-\-frames\fR can be found as --frames.
  page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
  page = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
  const std::regex option(R"(--[a-z][a-z-]+)");
  int seen = 0;
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it) {
    ++seen;
    EXPECT_NE(page.find(it->str()), std::string::npos) << it->str() << " is not in the manual page";
  }
  // Guards the loop above, which would pass without checking anything if the pattern matched
  // nothing in the help text.
  EXPECT_GT(seen, 10);
}

// A camera that stops delivering ends the run after the time-out, with the
// device and the time waited; the frames before are kept.
TEST_F(Grab, SilentCameraEndsTheRunAfterTheTimeout) {
  RunOptions options;
  // Two frames arrive, numbered 0 and 1, so the wait that times out is the one for frame 2, as the
  // message must say.
  options.env = {"VCAM_STALL_AFTER=2"};
  ToolRun r = run({"-r", "80x60@", "-n", "5", "-f", "pgm", "--timeout", "100", "-o", out.string()},
                  options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("frame 2: no frame from /dev/vca within 100 ms"), std::string::npos)
      << r.err;
  // The "@" asks for pass-through frames, so this checks that the time-out path gives its frames
  // back as well.
  EXPECT_EQ(r.err.find("Release all images"), std::string::npos) << r.err;
  EXPECT_EQ(files().size(), 2u);
}

// Ctrl-C ends a wait for a frame that never comes at once, whatever the
// time-out.
TEST_F(Grab, InterruptEndsAWaitForAFrameThatNeverComes) {
  RunOptions options;
  // The camera falls silent after frame 0, and the line for that frame is what makes run_tool send
  // the signal. The tool therefore has no further frame to wake it.
  options.env = {"VCAM_STALL_AFTER=1"};
  options.interrupt_after_first_frame = true;
  ToolRun r = run({"-r", "80x60", "-n", "5", "-f", "pgm", "--timeout", "60000", "-o", out.string(),
                   "--report", "lines"},
                  options);
  // Status 130 tells the interrupt from the time-out, which ends a run with 1 and would take a
  // minute here.
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(files().size(), 1u);
  const std::vector<std::string> lines = r.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("interrupted: ", 0), 0u) << lines.back();
}

TEST(GrabFormat, TimestampsAreIso8601Utc) {
  // The values cover the epoch, the leap days of 2000 and 2024 and the last nanosecond of a year.
  // The first ten digits of 1700000000123456000 are the seconds and the other nine the fraction.
  // The largest value does not fit a signed 64-bit integer, so the conversion has to stay
  // unsigned.
  const std::pair<std::uint64_t, const char *> cases[] = {
      {0, "1970-01-01T00:00:00.000000000Z"},
      {1700000000123456000ull, "2023-11-14T22:13:20.123456000Z"},
      {951782400000000001ull, "2000-02-29T00:00:00.000000001Z"},
      {1709164800000000000ull, "2024-02-29T00:00:00.000000000Z"},
      {4102444799999999999ull, "2099-12-31T23:59:59.999999999Z"},
      {18446744073709551615ull, "2554-07-21T23:34:33.709551615Z"},  // the last unsigned value
  };
  for (const auto &[ns, text] : cases) EXPECT_EQ(grab::iso8601_utc(ns), text) << ns;
}

TEST(GrabFormat, IntervalsMissedFramesAndLatency) {
  EXPECT_EQ(grab::milliseconds(33333333), "33.333 ms");
  EXPECT_EQ(grab::milliseconds(999), "0.001 ms");
  EXPECT_EQ(grab::milliseconds(-1500000), "-1.500 ms");
  EXPECT_EQ(grab::progress_bar(5, 10, 10), "[#####-----] 5/10");
  EXPECT_EQ(grab::json_string("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");

  // The missed frames come from the library; the summary sums them and
  // takes the intervals and latencies from the times.
  const std::int64_t ms = 1000000;
  grab::CaptureStats stats;
  const std::uint64_t t0 = 1700000000000000000ull;
  struct Step {
    std::int64_t gap;
    std::uint32_t missed;
  } steps[] = {{10 * ms, 0}, {15 * ms, 0}, {15 * ms + 1, 1}, {24 * ms, 1}, {30 * ms, 2}};
  std::uint64_t t = t0;
  EXPECT_EQ(stats.add(t, t + 1 * ms, 0).interval, 0);
  for (const Step &s : steps) {
    t += static_cast<std::uint64_t>(s.gap);
    EXPECT_EQ(stats.add(t, t + 2 * ms, s.missed).interval, s.gap);
  }
  EXPECT_EQ(stats.missed(), 4);
  EXPECT_EQ(stats.frames(), 6);
  EXPECT_EQ(stats.interval_min(), 10 * ms);
  EXPECT_EQ(stats.interval_max(), 30 * ms);
  EXPECT_EQ(stats.latency(0.5), 2 * ms);
  EXPECT_EQ(stats.latency(0.0), 1 * ms);
  EXPECT_EQ(stats.summary().rfind("6 frames in 0.094 s: 53.19 frames/s, 4 missed, 0 dropped; ", 0),
            0u)
      << stats.summary();
}

}  // namespace
