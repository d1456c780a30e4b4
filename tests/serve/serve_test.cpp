// framefeed-serve end to end on the virtual camera, with plain-socket
// clients: what each endpoint answers, the pictures against the frames the
// camera delivered, the fan-out to fast and slow viewers, hostile clients,
// authentication, and stopping.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "grab_run.hpp"
#include "serve_client.hpp"

namespace {

using namespace serve_test;
namespace fs = std::filesystem;

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/framefeed-serve-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// A picture with gradients and fine detail: what JPEG finds hard enough.
std::uint8_t sample(int x, int y, int c) {
  const double v = 128 + 60 * std::sin(x * 0.11 + c) * std::cos(y * 0.07) + (x + 2 * y) % 64 - 32;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// A PGM (channels 1) or PPM (3) scene; the luma the camera shows of it.
std::vector<std::uint8_t> write_scene(const fs::path &path, int w, int h, int channels) {
  std::ofstream out(path, std::ios::binary);
  out << (channels == 1 ? "P5\n" : "P6\n") << w << " " << h << "\n255\n";
  std::vector<std::uint8_t> luma;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int rgb[3];
      for (int c = 0; c < channels; ++c) {
        rgb[c] = sample(x, y, c);
        out.put(static_cast<char>(rgb[c]));
      }
      luma.push_back(channels == 1
                         ? static_cast<std::uint8_t>(rgb[0])
                         : static_cast<std::uint8_t>(std::min(
                               255, (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2] + 128) >> 8)));
    }
  return luma;
}

TEST(ServeCommandLine, RefusesWithItsReason) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *says;
  } cases[] = {
      {{"--quality", "0"}, 2, "not between 1 and 100"},
      {{"--listen", "8080"}, 2, "is not HOST:PORT"},
      {{"--listen", "::1:8080"}, 2, "is not HOST:PORT"},
      {{"--listen", "127.0.0.1:70000"}, 2, "is not HOST:PORT"},
      {{"--report", "bar"}, 2, "--report"},
      {{"--max-viewers", "0"}, 2, "not between 1 and 1000"},
      {{"-d", "/dev/nothing"}, 1, "unknown device /dev/nothing"},
      {{"-c"}, 1, "--colour needs a /dev/ycbcr device"},
      {{"-r", "640"}, 1, "is not WIDTHxHEIGHT"},
      {{"--auth-file", "/nonexistent/file"}, 1, "cannot read the --auth-file"},
      {{"--listen", "192.0.2.1:0"}, 1, "cannot listen on 192.0.2.1:0"},
  };
  for (const Case &c : cases) {
    char tmpl[] = "/tmp/framefeed-serve-cli.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    grab_test::RunOptions o;
    o.exe = FRAMEFEED_SERVE_EXE;
    const grab_test::ToolRun r = grab_test::run_tool(tmpl, c.args, o);
    fs::remove_all(tmpl);
    EXPECT_EQ(r.status, c.status) << c.args.front() << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args.front() << ": " << r.err;
    EXPECT_EQ(r.err.find("framefeed-serve: "), 0u) << r.err;
  }
}

TEST(ServeCommandLine, ManualPageNamesEveryOption) {
  char tmpl[] = "/tmp/framefeed-serve-cli.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  grab_test::RunOptions o;
  o.exe = FRAMEFEED_SERVE_EXE;
  const grab_test::ToolRun help = grab_test::run_tool(tmpl, {"--help"}, o);
  fs::remove_all(tmpl);
  ASSERT_EQ(help.status, 0);
  const std::string page = grab_test::slurp(FRAMEFEED_SERVE_MAN_PAGE);
  std::set<std::string> options;
  const std::regex long_option("--([a-z][a-z-]+)");
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), long_option), end; it != end; ++it)
    options.insert((*it)[1]);
  EXPECT_GT(options.size(), 10u);
  for (const std::string &opt : options) {
    if (opt == "help") continue;
    const std::string roff = "\\-\\-" + std::regex_replace(opt, std::regex("-"), "\\-");
    EXPECT_NE(page.find(roff), std::string::npos) << "--" << opt << " is not in the page";
  }
}

// The snapshot decodes to the delivered size, greyscale for luma and 4:2:2
// for colour, and its luma is within JPEG's error of the frame: a PSNR of at
// least 30 dB at quality 80 (the loss of this picture is near 40 dB).
TEST_F(ServeTest, SnapshotIsTheDeliveredFrame) {
  struct Case {
    std::vector<std::string> args;
    int width, height, channels, sampling;
  } cases[] = {
      {{"-d", "/dev/vca", "-r", "320x240"}, 320, 240, 1, TJSAMP_GRAY},
      {{"-d", "/dev/ycbcr", "-r", "640x480"}, 640, 480, 3, TJSAMP_GRAY},
      {{"-d", "/dev/ycbcr", "-r", "640x480", "-c"}, 640, 480, 3, TJSAMP_422},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1] + (c.sampling == TJSAMP_422 ? " colour" : ""));
    const fs::path scene = dir / (c.channels == 1 ? "scene.pgm" : "scene.ppm");
    const std::vector<std::uint8_t> luma = write_scene(scene, c.width, c.height, c.channels);
    Server server(c.args, {"VCAM_SCENE=" + scene.string()});
    ASSERT_TRUE(server.started()) << server.err();
    Response r;
    for (int i = 0; i < 100 && r.status != 200; ++i) {
      r = request(server.port(), "GET", "/snapshot");
      if (r.status == 503) usleep(50000);
    }
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "image/jpeg");
    EXPECT_GT(std::strtoull(r.header("x-timestamp-ns").c_str(), nullptr, 10),
              1000000000000000000ull);
    Decoded d;
    ASSERT_TRUE(decode_jpeg(r.body, d));
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.sampling, c.sampling);
    EXPECT_GE(psnr(d.luma, luma), 30.0);
    // HEAD: the same headers, no picture.
    const Response head = request(server.port(), "HEAD", "/snapshot");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "image/jpeg");
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(server.stop(SIGTERM), 128 + SIGTERM) << server.err();
  }
}

// The status reports the library's own counts: a camera that loses every
// fourth frame shows missed frames, and the newest frame's sequence number
// counts the delivered and the missed ones.
TEST_F(ServeTest, PageAndStatusDescribeTheCamera) {
  Server server({"-d", "/dev/ycbcr", "-r", "640x480", "-c", "--report", "json"},
                {"VCAM_SKIP=every:4"});
  ASSERT_TRUE(server.started()) << server.err();
  const Response page = request(server.port(), "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  // Works offline: nothing from elsewhere.
  EXPECT_EQ(page.body.find("http"), std::string::npos);
  EXPECT_NE(page.body.find("no signal"), std::string::npos);
  grab_test::Json j;
  std::string error;
  // Until the library has counted a missed frame (a few frames at 30 frames/s;
  // a busy machine takes longer).
  for (int tries = 0; tries < 100; ++tries) {
    usleep(100000);
    const Response status = request(server.port(), "GET", "/status");
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(status.header("content-type"), "application/json");
    ASSERT_TRUE(grab_test::parse_json(status.body.substr(0, status.body.find_last_not_of('\n') + 1),
                                      j, error))
        << error << ": " << status.body;
    if (j["missed"].n > 0 && j["frames"].n > 2) break;
  }
  EXPECT_EQ(j["device"].s, "/dev/ycbcr");
  EXPECT_EQ(j["width"].n, 640);
  EXPECT_EQ(j["height"].n, 480);
  EXPECT_TRUE(j["colour"].b);
  EXPECT_TRUE(j["signal"].b);
  EXPECT_GT(j["frames"].n, 2);
  EXPECT_GT(j["missed"].n, 0);
  EXPECT_EQ(j["sequence"].n, j["frames"].n - 1 + j["missed"].n);
  EXPECT_GT(j["interval_ns"].n, 30e6);
  EXPECT_LT(j["interval_ns"].n, 36e6);
  EXPECT_GT(j["timestamp_ns"].n, 0);
  // Nobody watches: nothing is encoded.
  EXPECT_EQ(j["encodes"].n, 0);
  EXPECT_EQ(j["viewers"].items.size(), 0u);
  EXPECT_EQ(server.stop(SIGINT), 130);
  // JSON Lines: the address, then the summary.
  std::vector<std::string> lines;
  std::istringstream in(server.out());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u) << server.out();
  grab_test::Json listening, summary;
  ASSERT_TRUE(grab_test::parse_json(lines[0], listening, error)) << error;
  ASSERT_TRUE(grab_test::parse_json(lines[1], summary, error)) << error;
  EXPECT_EQ(listening["type"].s, "listening");
  EXPECT_EQ(summary["type"].s, "summary");
  EXPECT_EQ(summary["delivered"].s, "640x480");
  EXPECT_TRUE(summary["interrupted"].b);
  EXPECT_GE(summary["frames"].n, j["frames"].n);
  EXPECT_GE(summary["missed"].n, j["missed"].n);
}

// ffmpeg reads /stream as MJPEG, as fast as the camera delivers and no faster.
TEST_F(ServeTest, FfmpegReadsTheStreamAtTheCameraRate) {
  if (system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg (Debian: ffmpeg)";
  Server server({"-d", "/dev/vca", "-r", "320x240"}, {"VCAM_RATE=20"});
  ASSERT_TRUE(server.started()) << server.err();
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/stream";
  const fs::path log = dir / "ffmpeg.txt";
  const std::int64_t t0 = monotonic_ns();
  const std::string cmd = "ffmpeg -hide_banner -nostdin -f mpjpeg -i " + url +
                          " -frames:v 40 -f framemd5 - >" + (dir / "md5.txt").string() + " 2>" +
                          log.string();
  ASSERT_EQ(system(cmd.c_str()), 0) << grab_test::slurp(log);
  const double took = static_cast<double>(monotonic_ns() - t0) / 1e9;
  const std::string md5 = grab_test::slurp(dir / "md5.txt");
  EXPECT_NE(md5.find("320x240"), std::string::npos) << md5.substr(0, 400);
  std::set<std::string> sums;
  int frames = 0;
  std::istringstream in(md5);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') {
      ++frames;
      sums.insert(line.substr(line.rfind(',') + 1));
    }
  EXPECT_EQ(frames, 40);
  EXPECT_GT(sums.size(), 30u) << "the pictures should change";
  EXPECT_NE(grab_test::slurp(log).find("mjpeg"), std::string::npos);
  // 40 frames at 20 frames/s: the first comes at once, then 39 intervals.
  EXPECT_GE(took, 39 / 20.0 * 0.9);
  EXPECT_LT(took, 30.0);
  server.stop();
}

// Eight viewers that read at once lose nothing; one that reads at a tenth of
// the stream's pace gets the newest frame each time it is ready for one:
// each picture it completes is at most two frame periods plus its own
// transfer time old (and a margin for a busy machine and for the bytes its
// socket buffer holds: 250 ms, 500 ms under an emulator, or three quarters
// of the previous picture's transfer time when that is more; a backlog would grow
// by a transfer time with every picture). One encode per frame.
TEST_F(ServeTest, FanOutServesSlowViewersTheNewestFrame) {
  // Under an emulator everything is ten times slower: a slower stream there.
  // A fast viewer whose own thread was late on a loaded machine skips a
  // frame as it should: one in ten at most is allowed for that.
  const bool emulated = !grab_test::tool_emulator().empty();
  const int rate = emulated ? 10 : 20;
  const std::int64_t period = 1000000000 / rate;
  Server server({"-d", "/dev/vca", "-r", "640x480"}, {"VCAM_RATE=" + std::to_string(rate)});
  ASSERT_TRUE(server.started()) << server.err();
  const int threads_before = server.threads();
  constexpr int kFast = 8;
  std::atomic<bool> stop{false};
  std::vector<std::vector<Part>> got(kFast + 1);
  std::vector<std::thread> viewers;
  for (int i = 0; i <= kFast; ++i)
    viewers.emplace_back([&, i] {
      const bool slow = i == kFast;
      // The slow viewer's socket buffer is the smallest there is, far less
      // than a picture: what it has not read stays with the server, which
      // then skips it.
      StreamReader s(server.port(), slow ? 1 : 0);
      Part p;
      double pace = 0;
      while (!stop && s.next(p, 5000, pace)) {
        // A tenth of the stream's bytes per second.
        if (slow) pace = static_cast<double>(p.jpeg.size()) * rate / 10;
        p.jpeg.resize(std::min<std::size_t>(p.jpeg.size(), 4));
        got[static_cast<std::size_t>(i)].push_back(p);
      }
    });
  sleep(4);
  const Response status = request(server.port(), "GET", "/status");
  stop = true;
  for (auto &t : viewers) t.join();
  grab_test::Json j;
  std::string error;
  ASSERT_TRUE(grab_test::parse_json(status.body.substr(0, status.body.size() - 1), j, error));
  ASSERT_EQ(j["viewers"].items.size(), static_cast<std::size_t>(kFast + 1));
  // The fast ones lost nothing to the slow one: only the slow one skips.
  int skipping = 0;
  for (const grab_test::Json &v : j["viewers"].items)
    if (v["skipped"].n > v["sent"].n / 10) ++skipping;
  EXPECT_EQ(skipping, 1) << status.body;
  for (int i = 0; i < kFast; ++i) {
    const auto &parts = got[static_cast<std::size_t>(i)];
    ASSERT_GT(parts.size(), static_cast<std::size_t>(rate)) << "viewer " << i;
    for (std::size_t k = 1; k < parts.size(); ++k) {
      ASSERT_GT(parts[k].sequence, parts[k - 1].sequence) << "viewer " << i;
    }
    // The sequence also counts the frames the camera made while the loader
    // was late (a loaded machine, an emulator): those never reached the
    // server, so they are not the viewer's loss.
    const double span =
        static_cast<double>(parts.back().sequence - parts.front().sequence + 1) - j["missed"].n;
    EXPECT_GE(static_cast<double>(parts.size()), 0.9 * span)
        << "viewer " << i << ", " << j["missed"].n << " missed";
  }
  const auto &slow = got[kFast];
  ASSERT_GE(slow.size(), 3u);
  for (std::size_t k = 1; k < slow.size(); ++k) {
    const std::int64_t age =
        static_cast<std::int64_t>(slow[k].complete_realtime_ns - slow[k].capture_ns);
    const std::int64_t transfer = slow[k].complete_ns - slow[k].first_byte_ns;
    // A picture queued behind the one before would be older by about that
    // one's transfer time, and a backlog by more with every picture: three
    // quarters of it is the margin where a loaded machine is late.
    const std::int64_t before = slow[k - 1].complete_ns - slow[k - 1].first_byte_ns;
    const std::int64_t margin =
        std::max<std::int64_t>(emulated ? 500000000 : 250000000, before * 3 / 4);
    EXPECT_LE(age, 2 * period + transfer + margin)
        << "part " << k << ": " << age / 1e6 << " ms old, " << transfer / 1e6 << " ms to read";
    // Past the first two (sent at once, as it came), it skips frames.
    if (k >= 2) {
      EXPECT_GT(slow[k].sequence, slow[k - 1].sequence + 3) << "part " << k;
    }
  }
  // Every frame since the first viewer came is encoded once.
  EXPECT_LE(j["encodes"].n, j["frames"].n);
  EXPECT_GT(j["encodes"].n, j["frames"].n / 2);
  EXPECT_EQ(server.threads(), threads_before);
  EXPECT_EQ(server.stop(), 130);
}

// Refusals of what a hostile or broken client sends, while a viewer keeps
// its rate; afterwards the threads and descriptors are those of the start.
TEST_F(ServeTest, HostileClientsGetTheirRefusals) {
  const fs::path auth = dir / "auth";
  std::ofstream(auth) << "# viewers\nviewer:s3cret pass\n";
  chmod(auth.c_str(), 0600);
  Server server({"-d", "/dev/vca", "-r", "320x240", "--max-viewers", "2", "--request-timeout",
                 "1000", "--auth-file", auth.string()},
                {"VCAM_RATE=20"});
  ASSERT_TRUE(server.started()) << server.err();
  usleep(200000);
  const int threads = server.threads(), fds = server.descriptors();
  const std::string good =
      "Authorization: Basic dmlld2VyOnMzY3JldCBwYXNz\r\n";  // viewer:s3cret pass

  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::vector<Part> watched;
  std::thread viewer([&] {
    StreamReader s(server.port(), 0, good);
    Part p;
    while (!stop && s.next(p, 5000)) {
      watched.push_back(p);
      ++seen;
    }
  });
  // It counts among the viewers from its first picture on.
  for (int i = 0; i < 200 && seen == 0; ++i) usleep(50000);
  ASSERT_GT(seen.load(), 0);

  // Credentials: none, wrong, another scheme, then right (any case of "Basic").
  for (const char *path : {"/", "/stream", "/snapshot", "/status", "/nothing"}) {
    const Response r = request(server.port(), "GET", path);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_NE(r.header("www-authenticate").find("Basic"), std::string::npos);
  }
  for (const char *h : {"Authorization: Basic dmlld2VyOnMzY3JldA==\r\n",  // viewer:s3cret
                        "Authorization: Basic dmlld2VyOnMzY3JldCBwYXNzeA==\r\n",
                        "Authorization: Bearer dmlld2VyOnMzY3JldCBwYXNz\r\n"})
    EXPECT_EQ(request(server.port(), "GET", "/status", h).status, 401) << h;
  EXPECT_EQ(
      request(server.port(), "GET", "/status", "Authorization: basic dmlld2VyOnMzY3JldCBwYXNz\r\n")
          .status,
      200);

  // Paths and methods.
  EXPECT_EQ(request(server.port(), "GET", "/../etc/passwd", good).status, 404);
  EXPECT_EQ(request(server.port(), "GET", "/index.html", good).status, 404);
  for (const char *m : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    const Response r = request(server.port(), m, "/snapshot", good);
    EXPECT_EQ(r.status, 405) << m;
    EXPECT_EQ(r.header("allow"), "GET, HEAD") << m;
  }
  {
    const Response r = request(server.port(), "BREW", "/", good);
    EXPECT_GE(r.status, 400) << "an unknown method";
  }

  // A viewer over the cap (the watching one and this one make two).
  {
    StreamReader second(server.port(), 0, good);
    EXPECT_EQ(second.status(), 200);
    StreamReader third(server.port(), 0, good);
    EXPECT_EQ(third.status(), 503);
  }

  // A 1 MB header.
  {
    const int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    send_all(fd, "GET /status HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n");
    const Response r = parse_response(read_all(fd, 5000));
    close(fd);
    EXPECT_TRUE(r.status == 0 || r.status == 400 || r.status == 413) << r.status;
  }

  // 200 connections that go at once, some after a part of a request.
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    if (i % 2) send_all(fd, "GET /sta");
    close(fd);
  }

  // Headers one byte a second: cut off after --request-timeout (1 s).
  {
    const int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    const std::string text = "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::int64_t t0 = monotonic_ns();
    bool cut = false;
    std::string answer;
    for (char ch : text) {
      if (!send_all(fd, std::string(1, ch))) {
        cut = true;
        break;
      }
      const std::int64_t sent = monotonic_ns();
      answer = read_all(fd, 1000);
      // An answer, or the end of the connection before the second was up.
      if (!answer.empty() || monotonic_ns() - sent < 900000000) {
        cut = answer.find(" 200 ") == std::string::npos;
        break;
      }
    }
    close(fd);
    EXPECT_TRUE(cut) << "a request sent at one byte a second is cut off: " << answer;
    EXPECT_LT(monotonic_ns() - t0, 10000000000);
  }

  // The viewer kept its pace: it skipped at most one frame in ten (its own
  // thread may be late on a loaded machine).
  usleep(500000);
  const Response status = request(server.port(), "GET", "/status", good);
  stop = true;
  viewer.join();
  EXPECT_GT(watched.size(), 10u);
  grab_test::Json j;
  std::string error;
  ASSERT_TRUE(grab_test::parse_json(status.body.substr(0, status.body.size() - 1), j, error));
  ASSERT_EQ(j["viewers"].items.size(), 1u);
  const grab_test::Json &v = j["viewers"].items[0];
  EXPECT_LE(v["skipped"].n, v["sent"].n / 10) << status.body;

  // Everything back as it was, once the last connection's time is up.
  int now_fds = -1;
  for (int i = 0; i < 50 && (now_fds = server.descriptors()) != fds; ++i) usleep(100000);
  EXPECT_EQ(now_fds, fds);
  EXPECT_EQ(server.threads(), threads);
  EXPECT_EQ(server.stop(), 130) << server.err();
}

TEST_F(ServeTest, AuthFileMustBeTheOwnersAndHoldEntries) {
  struct Case {
    const char *text;
    mode_t mode;
    const char *says;
  } cases[] = {
      {"viewer:secret\n", 0644, "can be read by others than its owner"},
      {"# nobody\n\n", 0600, "holds no user:password line"},
      {"viewer\n", 0600, "line 1: not user:password"},
  };
  for (const Case &c : cases) {
    const fs::path auth = dir / "auth";
    std::ofstream(auth) << c.text;
    chmod(auth.c_str(), c.mode);
    grab_test::RunOptions o;
    o.exe = FRAMEFEED_SERVE_EXE;
    const grab_test::ToolRun r = grab_test::run_tool(dir, {"--auth-file", auth.string()}, o);
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// Ctrl-C and SIGTERM end the run within a second, also while the camera is
// silent; the viewer's stream, idle for longer than the request time-out,
// is still there and ends with its closing boundary.
TEST_F(ServeTest, StopsWithinASecondWhileTheCameraIsSilent) {
  for (int sig : {SIGINT, SIGTERM}) {
    Server server({"-d", "/dev/vca", "-r", "320x240", "--request-timeout", "300"},
                  {"VCAM_STALL_AFTER=3"});
    ASSERT_TRUE(server.started()) << server.err();
    StreamReader viewer(server.port());
    ASSERT_EQ(viewer.status(), 200);
    // The camera stalls after 3 frames; the tool says so within a second (on
    // a busy machine later: asked again for up to 10 s).
    Response status;
    for (int i = 0; i < 100; ++i) {
      status = request(server.port(), "GET", "/status");
      if (status.body.find("\"signal\":false") != std::string::npos) break;
      usleep(100000);
    }
    EXPECT_NE(status.body.find("\"signal\":false"), std::string::npos) << status.body;
    EXPECT_EQ(server.stop(sig), 128 + sig) << server.err();
    EXPECT_LT(server.stop_took_ns(), 1000000000);
    EXPECT_TRUE(viewer.ends_cleanly(2000));
    EXPECT_NE(server.out().find("interrupted: 3 frames at 320x240"), std::string::npos)
        << server.out();
  }
}

// --timeout: a silent camera ends the run, with status 1 and the reason.
TEST_F(ServeTest, TimeoutEndsARunOnASilentCamera) {
  Server server({"-d", "/dev/vca", "-r", "320x240", "--timeout", "300"}, {"VCAM_STALL_AFTER=2"});
  ASSERT_TRUE(server.started()) << server.err();
  EXPECT_EQ(server.stop(0, 10000), 1);
  EXPECT_NE(server.err().find("no frame from /dev/vca within 300 ms"), std::string::npos)
      << server.err();
}

}  // namespace
