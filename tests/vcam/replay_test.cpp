// Clips on the virtual camera, through the library's loaders: the Y4M
// forms, range expansion, refusals, looping and playing once, a file that
// shrinks while it plays, image sequences, and how pictures fit a frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <qpix.h>
#include <vcam.h>

#include "clip_fixture.h"
#include "framefeed/loader.h"
#include "y4m_file.h"

namespace {

namespace fs = std::filesystem;
using framefeed_test::y4m_stream;
using Bytes = std::vector<std::uint8_t>;

struct LoaderDeleter {
  void operator()(ldr_loader *l) const { ldr_delete(l); }
};
using LoaderPtr = std::unique_ptr<ldr_loader, LoaderDeleter>;

// A frame's planes as unpadded bytes: luma, then Cb and Cr of a colour frame.
struct Planes {
  Bytes y, cb, cr;
};

// Text without control characters or bytes beyond ASCII.
bool printable(const std::string &text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

class Replay : public framefeed_test::ClipTest {
 protected:
  std::string file(const std::string &name, const std::string &bytes) {
    const std::string p = (dir_ / name).string();
    framefeed_test::write_bytes(p, bytes);
    return p;
  }

  // Both devices at w x h: the sensor and the encoder's only size.
  static void size_both(int w, int h) {
    vcam_set_sensor(-1, w, h);
    vcam_ycbcr_clear_accepted();
    vcam_ycbcr_accept(w, h, w, h);
  }

  static LoaderPtr open(const char *device, int w, int h, unsigned colour) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    return LoaderPtr(ldr_create(device, size.c_str(), colour));
  }

  // One frame; false when the load fails (errno says why).
  static bool load(ldr_loader *l, Planes &out, int timeout_ms = 2000) {
    ldr_image img{};
    if (!ldr_load_timeout(l, &img, timeout_ms)) return false;
    auto plane = [&](int i, int w) {
      Bytes b;
      for (int y = 0; y < img.height; ++y) {
        const std::size_t pitch = i ? qpix_align(img.width / 2) : img.stride;
        const std::uint8_t *row = img.data[i] + static_cast<std::size_t>(y) * pitch;
        b.insert(b.end(), row, row + w);
      }
      ldr_image_release(l, img.data[i]);
      return b;
    };
    out = Planes{};
    out.y = plane(0, img.width);
    if (img.data[1]) out.cb = plane(1, img.width / 2);
    if (img.data[2]) out.cr = plane(2, img.width / 2);
    return true;
  }
};

// Samples that differ from pixel to pixel, frame to frame and plane to plane.
Bytes samples(std::size_t n, int seed) {
  Bytes v(n);
  std::uint32_t s = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  for (auto &b : v) {
    s = s * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(s >> 16);
  }
  return v;
}

// Each 8-bit form: frames the encoder delivers (4:2:2, the pair's chroma the
// mean of its two pixels') and the VCA channel's luma, both at the clip's
// size, frame after frame, and the first again once the clip looped.
TEST_F(Replay, EveryFormReplaysOnBothDevices) {
  constexpr int w = 6, h = 3;
  struct Form {
    const char *tag;
    int cw, ch;  // chroma plane; 0 for none
  };
  const Form forms[] = {{"Cmono", 0, 0},    {"C444", 6, 3}, {"C422", 3, 3},
                        {"C420jpeg", 3, 2}, {"C420", 3, 2}, {"C420mpeg2", 3, 2},
                        {"C420paldv", 3, 2}};
  size_both(w, h);
  for (const Form &f : forms) {
    SCOPED_TRACE(f.tag);
    std::vector<Bytes> frames;
    for (int k = 0; k < 2; ++k) frames.push_back(samples(w * h + 2 * f.cw * f.ch, k));
    const std::string clip =
        file("clip.y4m",
             y4m_stream(std::string("W6 H3 F25:1 Ip A1:1 ") + f.tag + " XCOLORRANGE=FULL", frames));
    char why[256] = "";
    ASSERT_EQ(vcam_load_scene(clip.c_str(), why, sizeof why), 0) << why;
    vcam_set_rate(0);
    LoaderPtr colour = open("/dev/ycbcr0", w, h, 1);
    LoaderPtr luma = open("/dev/vca", w, h, 0);
    ASSERT_TRUE(colour && luma);
    for (int k = 0; k < 3; ++k) {
      const Bytes &src = frames[k % 2];
      const std::uint8_t *cb = src.data() + w * h, *cr = cb + f.cw * f.ch;
      Planes got, gray;
      ASSERT_TRUE(load(colour.get(), got));
      ASSERT_TRUE(load(luma.get(), gray));
      EXPECT_EQ(got.y, Bytes(src.begin(), src.begin() + w * h)) << "frame " << k;
      EXPECT_EQ(gray.y, got.y) << "frame " << k;
      for (int y = 0; y < h; ++y) {
        for (int p = 0; p < w / 2; ++p) {
          int want_cb = 128, want_cr = 128;
          if (f.cw == w) {  // 4:4:4: the mean of the pair
            want_cb = (cb[y * w + 2 * p] + cb[y * w + 2 * p + 1] + 1) / 2;
            want_cr = (cr[y * w + 2 * p] + cr[y * w + 2 * p + 1] + 1) / 2;
          } else if (f.cw) {  // 4:2:2 as it is, 4:2:0 on both of its rows
            const int cy = f.ch == h ? y : y / 2;
            want_cb = cb[cy * f.cw + p];
            want_cr = cr[cy * f.cw + p];
          }
          ASSERT_EQ(got.cb[y * (w / 2) + p], want_cb) << "frame " << k << " row " << y;
          ASSERT_EQ(got.cr[y * (w / 2) + p], want_cr) << "frame " << k << " row " << y;
        }
      }
    }
    vcam_clip_info info{};
    ASSERT_EQ(vcam_get_clip(&info), 0);
    EXPECT_EQ(info.frames, 2);
    EXPECT_EQ(info.position, 0);  // the third frame of each device: the first again
    EXPECT_EQ(info.rate_num, 25);
    EXPECT_EQ(info.rate_den, 1);
  }
}

// Limited range (tagged, or the format's default) is expanded to full range;
// a full-range clip is used as it is.
TEST_F(Replay, LimitedRangeIsExpandedToFullRange) {
  size_both(4, 1);
  // Y: black, white, mid grey, below black; then Cb and Cr of two pairs.
  const Bytes planes = {16, 235, 126, 5, 16, 240, 128, 200};
  struct Case {
    const char *range;
    Bytes y, cb, cr;
  } cases[] = {
      {"", {0, 255, 128, 0}, {0, 255}, {128, 210}},
      {" XCOLORRANGE=LIMITED", {0, 255, 128, 0}, {0, 255}, {128, 210}},
      {" XCOLORRANGE=FULL", {16, 235, 126, 5}, {16, 240}, {128, 200}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.range);
    const std::string clip =
        file("range.y4m", y4m_stream(std::string("W4 H1 C422") + c.range, {planes}));
    ASSERT_EQ(vcam_load_scene(clip.c_str(), nullptr, 0), 0);
    LoaderPtr l = open("/dev/ycbcr0", 4, 1, 1);
    ASSERT_TRUE(l);
    Planes got;
    ASSERT_TRUE(load(l.get(), got));
    EXPECT_EQ(got.y, c.y);
    EXPECT_EQ(got.cb, c.cb);
    EXPECT_EQ(got.cr, c.cr);
  }
}

// Every clip the camera cannot play is refused with one line that names the
// file and says why; the scene stays what it was.
TEST_F(Replay, MalformedAndTruncatedClipsAreRefusedWithTheirReason) {
  const std::string frame(16, 'x');  // W4 H2 C422: 8 + 2 * 4 bytes
  const std::string h = "YUV4MPEG2 W4 H2 F25:1 C422";
  struct Case {
    const char *name;
    std::string bytes, reason;
  } cases[] = {
      {"interlaced.y4m", "YUV4MPEG2 W4 H2 It C422\nFRAME\n" + frame, "only progressive"},
      {"deep.y4m", "YUV4MPEG2 W4 H2 C420p10\nFRAME\n" + frame, "more than 8 bits"},
      {"alpha.y4m", "YUV4MPEG2 W4 H2 C444alpha\nFRAME\n" + frame, "alpha plane"},
      {"c411.y4m", "YUV4MPEG2 W4 H2 C411\nFRAME\n" + frame, "not one the camera replays"},
      {"nowidth.y4m", "YUV4MPEG2 H2 C422\nFRAME\n" + frame, "no width (W)"},
      {"zero.y4m", "YUV4MPEG2 W0 H2 C422\nFRAME\n" + frame, "W0: the width must be"},
      {"huge.y4m", "YUV4MPEG2 W99999 H2 C422\nFRAME\n" + frame, "W99999: the width must be"},
      {"rate.y4m", "YUV4MPEG2 W4 H2 F25 C422\nFRAME\n" + frame, "F25 is not a frame rate"},
      {"noend.y4m", "YUV4MPEG2 W4 H2 C422" + std::string(2000, ' '), "no end within"},
      {"signature.y4m", "YUV4MPEG W4 H2\nFRAME\n" + frame, "not a YUV4MPEG2 file"},
      {"empty.y4m", h + "\n", "no frames"},
      {"frameline.y4m", h + "\nFRAME\n" + frame + "FRAMX\n" + frame, "frame 1 does not begin"},
      {"short.y4m", h + "\nFRAME\n" + frame + "FRAME\n" + frame.substr(5),
       "truncated: frame 1 has 11 of its 16 bytes"},
      // Bytes of the file in the reason: control characters escaped.
      {"control.y4m", "YUV4MPEG2 W4\x01\x1b]0;x\x07 H2 C422\nFRAME\n" + frame,
       "W4\\x01\\x1b]0;x\\x07: the width must be"},
      {"nul.y4m", std::string("YUV4MPEG2 W4") + '\0' + "\\ H2 C422\nFRAME\n" + frame,
       "W4\\x00\\\\: the width must be"},
      {"colour.y4m",
       "YUV4MPEG2 W4 H2 C4\x1b[2J\x9b"
       "22\nFRAME\n" +
           frame,
       "colour space C4\\x1b[2J\\x9b22 is not one"},
  };
  for (const Case &c : cases) {
    const std::string path = file(c.name, c.bytes);
    char why[512] = "";
    EXPECT_EQ(vcam_load_scene(path.c_str(), why, sizeof why), -1) << c.name;
    EXPECT_EQ(std::string(why).find(path + ": "), 0u) << why;
    EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
    EXPECT_TRUE(printable(why)) << why;
  }
  char why[512] = "";
  EXPECT_EQ(vcam_load_scene((dir_ / "missing.y4m").c_str(), why, sizeof why), -1);
  EXPECT_NE(std::string(why).find("No such file or directory"), std::string::npos) << why;
  EXPECT_EQ(vcam_get_clip(nullptr), -1);  // still the pattern
}

// What is not a regular file is refused at once, by its kind: a FIFO
// without a writer (which a plain open would wait for), a device, a frame
// of a sequence. A load that still waits after 20 s is ended by opening the
// FIFO's other end (as often as it opens it again).
TEST_F(Replay, FifosAndDevicesAreRefusedAtOnce) {
  ASSERT_EQ(mkfifo((dir_ / "scene.png").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir_ / "clip.y4m").c_str(), 0600), 0);
  fs::create_directory(dir_ / "seq");
  ASSERT_EQ(mkfifo((dir_ / "seq/f-0001.pgm").c_str(), 0600), 0);
  const struct {
    std::string path, fifo, reason;
  } cases[] = {
      {(dir_ / "scene.png").string(), (dir_ / "scene.png").string(), "a FIFO, not a regular file"},
      {(dir_ / "clip.y4m").string(), (dir_ / "clip.y4m").string(), "a FIFO, not a regular file"},
      {(dir_ / "seq/f-%04d.pgm").string(), (dir_ / "seq/f-0001.pgm").string(),
       "frame 0 (" + (dir_ / "seq/f-0001.pgm").string() + "): a FIFO, not a regular file"},
      {"/dev/null", "", "a character device, not a regular file"},
  };
  for (const auto &c : cases) {
    char why[512] = "";
    auto load = std::async(std::launch::async,
                           [&] { return vcam_load_scene(c.path.c_str(), why, sizeof why); });
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << ": the load waits for a writer";
      while (load.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        close(::open(c.fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_EQ(load.get(), -1) << c.path;
    EXPECT_EQ(std::string(why).find(c.path + ": "), 0u) << why;
    EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
  }
  EXPECT_EQ(vcam_get_clip(nullptr), -1);  // still the pattern
}

// A file that begins with a signature and goes on with noise is refused
// with a reason, in printable text.
TEST_F(Replay, NoiseAfterASignatureIsRefusedWithAReason) {
  const std::string signatures[] = {"\x89PNG\r\n\x1a\n", "P5\n", "P6 ", "YUV4MPEG2 "};
  std::mt19937 random(26);
  for (int i = 0; i < 200; ++i) {
    std::string bytes = signatures[i % 4];
    const int length = static_cast<int>(random() % 600);
    for (int k = 0; k < length; ++k) bytes += static_cast<char>(random() & 0xff);
    const std::string path = file("noise", bytes);
    char why[512] = "";
    ASSERT_EQ(vcam_load_scene(path.c_str(), why, sizeof why), -1) << i;
    const std::string text = why;
    EXPECT_EQ(text.find(path + ": "), 0u) << i << ": " << text;
    EXPECT_GT(text.size(), path.size() + 2) << i << ": no reason";
    EXPECT_TRUE(printable(text)) << i << ": " << text;
  }
}

// With looping off the clip plays once; then the camera is silent: a timed
// load times out, and the loader goes on after a new scene.
TEST_F(Replay, AClipPlayedOnceEndsAsASilentCamera) {
  size_both(2, 2);
  std::vector<Bytes> frames;
  for (int k = 0; k < 3; ++k) frames.push_back(Bytes(4, static_cast<std::uint8_t>(10 * k + 10)));
  const std::string clip = file("once.y4m", y4m_stream("W2 H2 Cmono XCOLORRANGE=FULL", frames));
  ASSERT_EQ(vcam_load_scene(clip.c_str(), nullptr, 0), 0);
  vcam_set_scene_loop(0);
  LoaderPtr l = open("/dev/vca", 2, 2, 0);
  ASSERT_TRUE(l);
  Planes got;
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(load(l.get(), got)) << k;
    EXPECT_EQ(got.y, frames[k]);
  }
  errno = 0;
  EXPECT_FALSE(load(l.get(), got, 50));
  EXPECT_EQ(errno, ETIMEDOUT);
  vcam_clip_info info{};
  ASSERT_EQ(vcam_get_clip(&info), 0);
  EXPECT_EQ(info.position, 2);
  EXPECT_EQ(info.failed, 0);
  vcam_set_scene_pattern();
  EXPECT_TRUE(load(l.get(), got));
}

// A clip whose file shrinks while it plays stalls the camera with a warning
// on stderr; nothing crashes.
TEST_F(Replay, AFileThatShrinksWhilePlayingStallsTheCamera) {
  size_both(4, 2);
  const std::string clip =
      file("shrink.y4m", y4m_stream("W4 H2 Cmono XCOLORRANGE=FULL", {Bytes(8, 1), Bytes(8, 2)}));
  ASSERT_EQ(vcam_load_scene(clip.c_str(), nullptr, 0), 0);
  LoaderPtr l = open("/dev/vca", 4, 2, 0);
  ASSERT_TRUE(l);
  Planes got;
  ASSERT_TRUE(load(l.get(), got));
  ASSERT_EQ(truncate(clip.c_str(), 40), 0);  // frame 1 loses its last bytes

  const std::string err_path = (dir_ / "stderr.txt").string();
  const int saved = dup(2);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(err, 2);
  errno = 0;
  const bool loaded = load(l.get(), got, 50);
  const int load_errno = errno;
  const bool again = load(l.get(), got, 20);
  dup2(saved, 2);
  close(saved);
  close(err);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(load_errno, ETIMEDOUT);
  EXPECT_FALSE(again);
  const std::string warning = framefeed_test::read_bytes(err_path);
  EXPECT_EQ(warning, "vcam: VCAM_SCENE " + clip +
                         ": frame 1 cannot be read: the file ends before it; the camera stalls\n");
  vcam_clip_info info{};
  ASSERT_EQ(vcam_get_clip(&info), 0);
  EXPECT_EQ(info.failed, 1);
}

std::string pgm(int w, int h, const Bytes &pixels) {
  return "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
         std::string(pixels.begin(), pixels.end());
}

// Image sequences: a printf-numbered name from its smallest number as long
// as the numbers follow on, and a folder in the order of its numbers.
TEST_F(Replay, ImageSequencesPlayInTheirNumbersOrder) {
  size_both(2, 1);
  fs::create_directories(dir_ / "seq");
  fs::create_directories(dir_ / "folder");
  for (int n : {3, 4, 5, 7})
    file("seq/f-" + std::string(n < 10 ? "000" : "00") + std::to_string(n) + ".pgm",
         pgm(2, 1, {static_cast<std::uint8_t>(n), 0}));
  file("seq/f-6.pgm", pgm(2, 1, {66, 0}));  // not the format's name for 6
  for (int n : {10, 2, 1})
    file("folder/shot" + std::to_string(n) + ".pgm", pgm(2, 1, {static_cast<std::uint8_t>(n), 0}));
  file("folder/notes.txt", "not an image");
  struct Case {
    std::string scene;
    Bytes firsts;  // the first pixel of each frame, then the first frame again
  } cases[] = {
      {(dir_ / "seq/f-%04d.pgm").string(), {3, 4, 5, 3}},
      {(dir_ / "folder").string(), {1, 2, 10, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scene);
    char why[256] = "";
    ASSERT_EQ(vcam_load_scene(c.scene.c_str(), why, sizeof why), 0) << why;
    vcam_clip_info info{};
    ASSERT_EQ(vcam_get_clip(&info), 0);
    EXPECT_EQ(info.frames, 3);
    EXPECT_EQ(info.rate_num, 0);
    LoaderPtr l = open("/dev/vca", 2, 1, 0);
    ASSERT_TRUE(l);
    for (std::uint8_t first : c.firsts) {
      Planes got;
      ASSERT_TRUE(load(l.get(), got));
      EXPECT_EQ(got.y, (Bytes{first, 0}));
    }
  }
  char why[256] = "";
  EXPECT_EQ(vcam_load_scene((dir_ / "seq/g-%04d.pgm").c_str(), why, sizeof why), -1);
  EXPECT_NE(std::string(why).find("no file of the sequence exists"), std::string::npos) << why;
}

// A picture of another aspect ratio is cropped around its centre by default,
// or stretched; one of the frame's own size is shown as it is.
TEST_F(Replay, PicturesAreCroppedToTheFrameOrStretched) {
  // 8 x 2, each column its own grey; and 2 x 8, each row its own.
  Bytes wide(16), tall(16);
  for (int i = 0; i < 16; ++i) {
    wide[i] = static_cast<std::uint8_t>(10 * (i % 8));
    tall[i] = static_cast<std::uint8_t>(10 * (i / 2));
  }
  const std::string wide_file = file("wide.pgm", pgm(8, 2, wide));
  const std::string tall_file = file("tall.pgm", pgm(2, 8, tall));
  struct Case {
    std::string scene;
    int fit, w, h;
    Bytes luma;
  } cases[] = {
      {wide_file, VCAM_FIT_CROP, 4, 2, {20, 30, 40, 50, 20, 30, 40, 50}},
      {wide_file, VCAM_FIT_STRETCH, 4, 2, {0, 20, 40, 60, 0, 20, 40, 60}},
      {wide_file, VCAM_FIT_CROP, 8, 2, wide},
      {tall_file, VCAM_FIT_CROP, 2, 2, {30, 30, 40, 40}},
      {tall_file, VCAM_FIT_STRETCH, 2, 2, {0, 0, 40, 40}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scene + (c.fit == VCAM_FIT_CROP ? " crop " : " stretch ") + std::to_string(c.w) +
                 "x" + std::to_string(c.h));
    vcam_set_sensor(-1, c.w, c.h);
    ASSERT_EQ(vcam_load_scene(c.scene.c_str(), nullptr, 0), 0);
    vcam_set_scene_fit(c.fit);
    LoaderPtr l = open("/dev/vca", c.w, c.h, 0);
    ASSERT_TRUE(l);
    Planes got;
    ASSERT_TRUE(load(l.get(), got));
    EXPECT_EQ(got.y, c.luma);
  }
}

}  // namespace
