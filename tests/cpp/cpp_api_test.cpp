// The C++ layer on the virtual camera: ownership of planes, deferred loader
// deletion for pass-through frames, failures with reasons, converters.
#include <gtest/gtest.h>
#include <qpix_debug.h>
#include <vcam.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <type_traits>
#include <vector>

#include <framefeed/framefeed.hpp>

#include "cpp_fixture.h"

using framefeed::Frame;
using framefeed::Library;
using framefeed::Loader;

static_assert(!std::is_copy_constructible_v<Frame> && !std::is_copy_assignable_v<Frame>);
static_assert(!std::is_copy_constructible_v<Loader> && !std::is_copy_assignable_v<Loader>);
static_assert(!std::is_copy_constructible_v<Library> && !std::is_copy_assignable_v<Library>);
static_assert(std::is_nothrow_move_constructible_v<Frame> &&
              std::is_nothrow_move_assignable_v<Frame>);
static_assert(std::is_nothrow_move_constructible_v<Loader> &&
              std::is_nothrow_move_assignable_v<Loader>);

namespace {

using framefeed_test::counts;

class CppApi : public framefeed_test::CppLoaderTest {
 protected:
  void SetUp() override {
    CppLoaderTest::SetUp();
    vcam_set_sensor(-1, 320, 240);
    vcam_ycbcr_clear_accepted();
    vcam_ycbcr_accept(64, 48, 64, 48);
    planes_before = qpix_debug_outstanding();
  }
  int planes_out() const { return qpix_debug_outstanding() - planes_before; }

  int planes_before = 0;
};

TEST_F(CppApi, ColourFrameGivesEachPlaneBackOnceAcrossMoves) {
  Loader loader = make("/dev/ycbcr0", "64x48", true);
  Frame a = grab(loader);
  ASSERT_TRUE(a.has_colour());
  EXPECT_EQ(planes_out(), 3);

  EXPECT_EQ(a.luma().width, 64);
  EXPECT_EQ(a.luma().pitch, qpix_align(64));
  for (const framefeed::PlaneView &c : {a.cb(), a.cr()}) {
    EXPECT_EQ(c.width, 32);
    EXPECT_EQ(c.height, 48);
    EXPECT_EQ(c.pitch, qpix_align(32));
  }

  Frame b = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_TRUE(a.release());  // nothing left to give back
  EXPECT_EQ(planes_out(), 3);

  Frame c = grab(loader);
  EXPECT_EQ(planes_out(), 6);
  c = std::move(b);  // c's own planes go back, b's move over
  EXPECT_EQ(planes_out(), 3);

  EXPECT_TRUE(c.release());
  EXPECT_EQ(planes_out(), 0);
  EXPECT_TRUE(c.release());
  EXPECT_EQ(planes_out(), 0);

  Frame d = *loader.load();  // moved out of the temporary result
  EXPECT_TRUE(d);
  EXPECT_EQ(planes_out(), 3);
}

TEST_F(CppApi, PassThroughFramesKeepTheLoaderUntilTheLastIsReleased) {
  std::optional<Frame> first, second;
  {
    Loader loader = make("/dev/vca", "80x60@");
    ASSERT_TRUE(loader.pass_through());
    first.emplace(grab(loader));
    second.emplace(grab(loader));
    ASSERT_TRUE(first->pass_through());
    EXPECT_EQ(counts().vca_buffers, 2);
  }  // the Loader is gone; its device stays open for the frames
  EXPECT_EQ(counts().open, 1);
  EXPECT_EQ(counts().vca_buffers, 2);
  EXPECT_TRUE(log_.from("ldr_terminate_request_vca").empty());
  volatile std::uint8_t sample = first->luma().at(79, 59);  // still mapped
  (void)sample;

  EXPECT_TRUE(first->release());
  EXPECT_EQ(counts().vca_buffers, 1);
  EXPECT_EQ(counts().open, 1);

  second.reset();  // the last frame: the loader is deleted now
  vcam_counts c = counts();
  EXPECT_EQ(c.open, 0);
  EXPECT_EQ(c.vca_buffers, 0);
  EXPECT_EQ(c.mappings, 0);
  EXPECT_EQ(c.released_by_close, 0);
  EXPECT_TRUE(log_.from("ldr_terminate_request_vca").empty());
}

TEST_F(CppApi, CopiedFramesOutliveTheirLoader) {
  std::optional<Frame> frame;
  {
    Loader loader = make("/dev/vca", "80x60");
    ASSERT_FALSE(loader.pass_through());
    frame.emplace(grab(loader));
  }
  EXPECT_EQ(counts().open, 0);  // not deferred: the copy does not need the device
  ASSERT_TRUE(*frame);
  EXPECT_FALSE(frame->pass_through());
  volatile std::uint8_t sample = frame->luma().at(79, 59);
  (void)sample;
  EXPECT_EQ(planes_out(), 1);
  EXPECT_TRUE(frame->release());
  EXPECT_EQ(planes_out(), 0);
}

TEST_F(CppApi, FailuresCarryAReasonAndLeakNothing) {
  auto bad = Loader::create(*library, "/dev/video0", "640x480");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("/dev/video0"), std::string::npos) << bad.error();
  EXPECT_THROW(bad.value(), framefeed::bad_result_access);
  // Names the library refuses before opening anything say why.
  for (const char *name : {"/dev/video0", "/dev/vcaa", "/dev/vca_camera_07"}) {
    auto refused = Loader::create(*library, name, "640x480");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string("cannot open ") + name +
                                   ": not a camera device name (the library takes /dev/vca, an "
                                   "18-character name such as /dev/vca_camera_02 for VCA camera 0 "
                                   "to 3, and names beginning with /dev/ycbcr)");
  }
  // Colour from a luma-only device is refused before the device is opened.
  auto colour = Loader::create(*library, "/dev/vca_camera_01", "80x60", true);
  ASSERT_FALSE(colour);
  EXPECT_NE(colour.error().find("VCA devices deliver luma only"), std::string::npos)
      << colour.error();
  EXPECT_EQ(counts().open, 0);

  Loader empty;
  auto none = empty.load();
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().empty());

  Loader loader = make("/dev/vca", "80x60");
  vcam_fail_select(1, EIO);
  auto failed = loader.load();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("/dev/vca"), std::string::npos) << failed.error();
  EXPECT_EQ(planes_out(), 0);
  Frame next = grab(loader);  // the loader goes on after a failed load
  EXPECT_TRUE(next);
}

// What the loader is, where each frame stands, and the totals, as the C
// calls tell them; each frame keeps its own record after later loads.
TEST_F(CppApi, LoaderAndFrameInfo) {
  Loader pass = make("/dev/vca", "80x60@");
  EXPECT_EQ(pass.info().device, LDR_DEVICE_VCA);
  EXPECT_TRUE(pass.pass_through());
  EXPECT_EQ(pass.info().width, 80);
  EXPECT_EQ(pass.info().stride, 80);
  Loader colour = make("/dev/ycbcr", "64x48", true);
  EXPECT_EQ(colour.info().device, LDR_DEVICE_YCBCR);
  EXPECT_EQ(colour.info().colour, 1u);
  EXPECT_FALSE(colour.pass_through());

  // Capture times ahead of the clock: each load asked before its frame.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto base = static_cast<std::int32_t>(now.tv_sec + 1000);
  vcam_set_capture_time(1, base, 0);
  Frame first = grab(colour);
  vcam_set_capture_time(1, base, 100000);
  Frame second = grab(colour);
  vcam_set_capture_time(1, base, 400000);  // two frames of 0.1 s missed
  Frame third = grab(colour);
  EXPECT_EQ(first.info().sequence, 0u);
  EXPECT_EQ(second.info().sequence, 1u);
  EXPECT_EQ(third.info().sequence, 4u);
  EXPECT_EQ(third.info().missed, 2u);
  EXPECT_EQ(third.info().capture_ns, static_cast<std::uint64_t>(base) * 1000000000u + 400000000u);
  EXPECT_EQ(third.info().timestamp, third.timestamp_ns());
  EXPECT_GT(third.info().delivered_ns, 0u);
  Frame moved = std::move(third);
  EXPECT_EQ(moved.info().sequence, 4u);

  const ldr_stats totals = colour.stats();
  EXPECT_EQ(totals.delivered, 3u);
  EXPECT_EQ(totals.missed, 2u);
  EXPECT_EQ(Loader().stats().delivered, 0u);
  EXPECT_EQ(Loader().info().device, 0u);
  EXPECT_EQ(Frame().info().sequence, 0u);
}

TEST_F(CppApi, ColourFrameConvertsToRgb) {
  // 4:2:2 source: Cb Y0 Cr Y1 per pixel pair; grey pairs (Cb = Cr = 128)
  // except the first pair of every row, which has Cb = Cr = 0.
  const int w = 64, h = 48;
  std::vector<std::uint8_t> src(static_cast<std::size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int k = 0; k < w / 2; ++k) {
      std::uint8_t *g = &src[(static_cast<std::size_t>(y) * w / 2 + k) * 4];
      const std::uint8_t chroma = k == 0 ? 0 : 128;
      g[0] = chroma;
      g[1] = static_cast<std::uint8_t>(y + 2 * k);
      g[2] = chroma;
      g[3] = static_cast<std::uint8_t>(100 + y);
    }
  vcam_set_scene_bytes(src.data(), src.size());

  Loader loader = make("/dev/ycbcr0", "64x48", true);
  Frame frame = grab(loader);
  auto rgb = framefeed::to_rgb(frame);
  ASSERT_TRUE(rgb) << rgb.error();
  framefeed::PlaneView r = rgb->r.view(), g = rgb->g.view(), b = rgb->b.view();
  for (int y = 0; y < h; ++y)
    for (int x = 2; x < w; ++x) {
      const int luma = (x % 2) ? 100 + y : y + x;
      ASSERT_EQ(r.at(x, y), luma) << x << "," << y;
      ASSERT_EQ(g.at(x, y), luma) << x << "," << y;
      ASSERT_EQ(b.at(x, y), luma) << x << "," << y;
    }
  // Luma 100 + y with Cb = Cr = 0: R = Y - 179 and B = Y - 227 clamp at 0,
  // G = Y + 135 clamps at 255 from luma 120 on.
  EXPECT_EQ(r.at(1, 0), 0);
  EXPECT_EQ(g.at(1, 0), 235);
  EXPECT_EQ(b.at(1, 0), 0);
  EXPECT_EQ(g.at(1, 30), 255);
}

TEST_F(CppApi, ConvertersRefuseViewsThatDoNotCoverTheImage) {
  std::vector<std::uint8_t> buf(8 * 4 * 6, 7);
  auto view = [&](int i, int w, int h) {
    return framefeed::PlaneView{buf.data() + i * 32, w, h, 8};
  };
  const framefeed::PlaneView y = view(0, 8, 4), cb = view(1, 4, 4), cr = view(2, 4, 4);
  struct Case {
    const char *what;
    framefeed::PlaneView r, cb, y;
  };
  const Case cases[] = {
      {"destination one column short", view(3, 7, 4), cb, y},
      {"destination one row short", view(3, 8, 3), cb, y},
      {"chroma one sample short", view(3, 8, 4), view(1, 3, 4), y},
      {"odd width", view(3, 8, 4), cb, view(0, 7, 4)},
      {"empty destination", framefeed::PlaneView{}, cb, y},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(framefeed::ycbcr422_to_rgb(c.r, view(4, 8, 4), view(5, 8, 4), c.y, c.cb, cr))
        << c.what;
    for (std::size_t i = 96; i < buf.size(); ++i) ASSERT_EQ(buf[i], 7) << c.what;
  }
  EXPECT_TRUE(framefeed::ycbcr422_to_rgb(view(3, 8, 4), view(4, 8, 4), view(5, 8, 4), y, cb, cr));
}

}  // namespace
