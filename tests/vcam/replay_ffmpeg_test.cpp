// A clip that ffmpeg makes, replayed through the virtual camera: the frames
// the library delivers are the clip's planes, and a clip played once ends as
// a silent camera.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <qpix.h>
#include <vcam.h>

#include "clip_fixture.h"
#include "framefeed/loader.h"
#include "y4m_file.h"

namespace {

namespace fs = std::filesystem;

// Has ffmpeg write a 20-frame full-range 4:2:2 clip, plays it as the virtual camera's scene and
// compares each delivered frame with the clip's own bytes. The fixture skips the test where ffmpeg
// is missing. Scene, rate and looping are set before the loader is created; the loads then take
// the frames in order until the clip runs out.
class ReplayFfmpeg : public framefeed_test::ClipTest {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so the base set-up does not run, and gtest leaves out
    // the test body.
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "needs ffmpeg (Debian: ffmpeg)";
    ClipTest::SetUp();
  }
};

TEST_F(ReplayFfmpeg, TestSourceClipReplaysFrameByFrameAndEnds) {
  constexpr int w = 640, h = 480, frames = 20;
  const fs::path clip = dir_ / "testsrc2.y4m";
  const std::string make =
      "/usr/bin/ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=30 "
      "-frames:v 20 -pix_fmt yuv422p -color_range pc -f yuv4mpegpipe " +
      clip.string();
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  framefeed_test::Y4m y;
  ASSERT_TRUE(framefeed_test::split_y4m(framefeed_test::read_bytes(clip.string()), 2 * w * h, y));
  ASSERT_EQ(y.frames.size(), static_cast<std::size_t>(frames));
  ASSERT_TRUE(y.tag("C422") && y.tag("XCOLORRANGE=FULL")) << y.header;

  char why[256] = "";
  ASSERT_EQ(vcam_load_scene(clip.c_str(), why, sizeof why), 0) << why;
  if (!std::getenv("VCAM_RATE")) {
    EXPECT_DOUBLE_EQ(vcam_get_rate(), 30.0);  // the clip's F
  }
  // The clip's own rate has to be checked before this call, which replaces it.
  vcam_set_rate(0);
  vcam_set_scene_loop(0);
  ldr_loader *l = ldr_create("/dev/ycbcr0", "640x480", 1);
  ASSERT_NE(l, nullptr);
  for (int k = 0; k < frames; ++k) {
    ldr_image img{};
    ASSERT_EQ(ldr_load_timeout(l, &img, 2000), 1) << "frame " << k;
    const std::string &planes = y.frames[k];
    bool same = img.width == w && img.height == h;
    for (int r = 0; same && r < h; ++r) {
      same = std::memcmp(img.data[0] + r * img.stride, planes.data() + r * w, w) == 0;
      for (int c = 1; same && c <= 2; ++c) {
        // The clip's planes follow one another unpadded: Cb starts at 640 * 480 = 307200 and Cr
        // 320 * 480 bytes later, at 460800. The library's chroma rows are qpix_align(320) apart
        // instead.
        const std::size_t at =
            static_cast<std::size_t>(w) * h + (c - 1) * (w / 2) * h + r * (w / 2);
        same = std::memcmp(img.data[c] + r * qpix_align(w / 2), planes.data() + at, w / 2) == 0;
      }
    }
    EXPECT_TRUE(same) << "frame " << k << " differs from the clip";
    for (int c = 0; c < 3; ++c) ldr_image_release(l, img.data[c]);
  }
  ldr_image img{};
  errno = 0;
  EXPECT_EQ(ldr_load_timeout(l, &img, 100), 0);
  EXPECT_EQ(errno, ETIMEDOUT);
  ldr_delete(l);
}

}  // namespace
