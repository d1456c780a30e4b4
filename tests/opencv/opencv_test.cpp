// cv::Mat views of frames (in place, at the frame's pitches, keeping the
// frame alive) and the exact BGR conversions, on the virtual camera.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <framefeed/opencv.hpp>

#include "cpp_fixture.h"
#include "cspace_rule.h"

using framefeed::Frame;
using framefeed::Loader;

namespace {

// Neither 200 nor the chroma width 100 is already aligned, so code that took the width for the
// pitch would read shifted rows and fail here.
constexpr int kW = 200, kH = 150;  // strides differ from widths: 208, chroma 112

using framefeed_test::counts;

// Fixture whose colour camera accepts just the test size, with helpers for noisy frames and for
// counting planes not yet given back.
class OpenCvViews : public framefeed_test::CppLoaderTest {
 protected:
  // The base set-up runs first, so that the sensor size and the accepted size set here are the
  // ones in force when a test makes its loader.
  void SetUp() override {
    CppLoaderTest::SetUp();
    vcam_set_sensor(-1, 2 * kW, 2 * kH);
    vcam_ycbcr_clear_accepted();
    vcam_ycbcr_accept(kW, kH, kW, kH);
  }
  // A colour frame of random samples: every Y, Cb and Cr value occurs.
  Frame random_colour_frame(Loader &loader) {
    // Two bytes per pixel is the 4:2:2 size: 200x150 luma and two chroma planes of 100x150 make
    // 60000 bytes. The fixed seed gives the same frame on each run.
    std::vector<std::uint8_t> bytes(2 * kW * kH);
    std::mt19937 rng(7);
    for (auto &b : bytes) b = static_cast<std::uint8_t>(rng());
    vcam_set_scene_bytes(bytes.data(), bytes.size());
    return grab(loader);
  }
  // Counts against the start of the test, so buffers held before it do not matter. A colour frame
  // adds three, one for each plane.
  int planes_out() const { return qpix_debug_outstanding() - outstanding_; }
};

// The equal data pointer proves that the Mat is the plane itself and not a copy. The step is
// compared with the pitch because a right first row says nothing about where the second one
// starts.
void expect_view_of(const cv::Mat &m, const framefeed::PlaneView &plane) {
  EXPECT_EQ(m.type(), CV_8UC1);
  EXPECT_EQ(m.ptr<std::uint8_t>(0), plane.data);
  EXPECT_EQ(m.cols, plane.width);
  EXPECT_EQ(m.rows, plane.height);
  EXPECT_EQ(m.step[0], static_cast<std::size_t>(plane.pitch));
}

// Runs one colour and two luma-only modes through the same checks, and ends with no plane
// outstanding once each pass has dropped its views.
TEST_F(OpenCvViews, ViewsArePlanesInPlaceAtTheirPitches) {
  struct Case {
    const char *device, *resolution;
    bool colour;
    int luma_pitch;
  };
  // The first two modes deliver rows at the aligned pitch of 208. The pass-through mode, marked by
  // the @, keeps rows of exactly 200 bytes.
  for (const Case &c : {Case{"/dev/ycbcr0", "200x150", true, qpix_align(kW)},
                        Case{"/dev/vca", "200x150", false, qpix_align(kW)},
                        Case{"/dev/vca", "200x150@", false, kW}}) {
    SCOPED_TRACE(std::string(c.device) + " " + c.resolution);
    Loader loader = make(c.device, c.resolution, c.colour);
    framefeed::SharedFrame frame = framefeed::share(grab(loader));
    ASSERT_TRUE(*frame);
    auto y = framefeed::luma_mat(frame);
    ASSERT_TRUE(y) << y.error();
    expect_view_of(*y, frame->luma());
    EXPECT_EQ(static_cast<int>(y->step[0]), c.luma_pitch);

    auto planes = framefeed::ycbcr_mats(frame);
    ASSERT_EQ(planes.has_value(), c.colour) << planes.error();
    // A luma-only frame must still give its luma view but be refused for the three-plane one. The
    // loop goes on here because there are no plane Mats to look at.
    if (!c.colour) {
      EXPECT_NE(planes.error().find("no chroma planes"), std::string::npos) << planes.error();
      continue;
    }
    expect_view_of(planes->y, frame->luma());
    expect_view_of(planes->cb, frame->cb());
    expect_view_of(planes->cr, frame->cr());
    EXPECT_EQ(planes->cb.cols, kW / 2);
    EXPECT_EQ(static_cast<int>(planes->cb.step[0]), qpix_align(kW / 2));
  }
  EXPECT_EQ(planes_out(), 0);
}

// The last of a view's copies gives the planes back; until then they stay
// readable whatever happened to the Frame object, the shared handle and the
// view the copy came from.
TEST_F(OpenCvViews, ViewKeepsItsFrameAfterTheFrameMoved) {
  Loader loader = make("/dev/ycbcr0", "200x150", true);
  Frame frame = grab(loader);
  // The clone is taken while the frame is still in hand. It owns its bytes, so it stays a valid
  // reference after the owners below are gone.
  const cv::Mat expected =
      cv::Mat(kH, kW, CV_8UC1, frame.luma().data, static_cast<std::size_t>(frame.luma().pitch))
          .clone();
  cv::Mat region, chroma;
  {
    // The frame is moved twice, into a local and then into the views. At the closing brace the
    // local and the plane set are gone, leaving region and chroma as the only holders.
    Frame moved = std::move(frame);
    auto planes = framefeed::ycbcr_mats(std::move(moved));
    ASSERT_TRUE(planes) << planes.error();
    // A region starts inside the plane, at column 10 of row 20, so its hold has to come from the
    // Mat's shared reference and not from its data pointer.
    region = planes->y(cv::Rect(10, 20, 150, 100));
    chroma = planes->cb;
  }
  frame = Frame();
  loader = Loader();
  // All three planes are still out although no Mat refers to Cr any more: the views hold the frame
  // as a whole, not plane by plane.
  EXPECT_EQ(planes_out(), 3);
  EXPECT_EQ(cv::norm(region, expected(cv::Rect(10, 20, 150, 100)), cv::NORM_INF), 0.0);
  EXPECT_GE(cv::sum(chroma)[0], 0.0);  // every chroma byte read: ASan checks them

  region.create(5, 5, CV_8UC3);  // another shape: new storage, the view's hold is gone
  // Still three, because chroma keeps the whole frame, the luma included. Releasing it next drops
  // the count to zero in one step.
  EXPECT_EQ(planes_out(), 3);
  chroma.release();
  EXPECT_EQ(planes_out(), 0);
}

// A pass-through view holds the driver buffer and, through the frame, the
// loader: deleting the Loader first leaves the device open until the view goes.
TEST_F(OpenCvViews, PassThroughViewHoldsDriverBufferAndLoader) {
  Loader loader = make("/dev/vca", "200x150@");
  // The grabbed frame is a temporary, so after this line the view is its only owner.
  auto view = framefeed::luma_mat(grab(loader));
  ASSERT_TRUE(view) << view.error();
  std::vector<std::uint8_t> pattern(kW * kH);
  vcam_render_pattern_luma(0, kW, kH, pattern.data(), kW);
  loader = Loader();
  // Dropping the Loader does not close the device while the view lives, and the pixel comparison
  // that follows reads the mapped buffer in that state.
  EXPECT_EQ(counts().open, 1);
  EXPECT_EQ(cv::norm(*view, cv::Mat(kH, kW, CV_8UC1, pattern.data()), cv::NORM_INF), 0.0);
  *view = cv::Mat();
  EXPECT_EQ(counts().open, 0);
  EXPECT_EQ(counts().mappings, 0);
}

// Takes the planar to_rgb result as the reference and holds three ways to packed BGR against it: a
// new Mat, a region of a larger one, and conversion from the plane views.
TEST_F(OpenCvViews, BgrEqualsTheConverterByteForByte) {
  Loader loader = make("/dev/ycbcr0", "200x150", true);
  framefeed::SharedFrame frame = framefeed::share(random_colour_frame(loader));
  auto rgb = framefeed::to_rgb(*frame);
  ASSERT_TRUE(rgb) << rgb.error();
  // Listed blue, green, red, so that the index matches the byte order within a BGR pixel.
  const std::vector<std::uint8_t> *channel[3] = {&rgb->b.bytes(), &rgb->g.bytes(), &rgb->r.bytes()};
  // The two assertions return from the lambda only, not from the test. They keep the loop from
  // reading a Mat of another type or size.
  auto expect_converter = [&](const cv::Mat &bgr) {
    ASSERT_EQ(bgr.type(), CV_8UC3);
    ASSERT_EQ(bgr.size(), cv::Size(kW, kH));
    int wrong = 0;
    // Byte 3 * x + c of a row belongs to channel c. For x = 2, y = 1, c = 1 that is byte 7 of row
    // 1, compared with green sample 202.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c)
          wrong += bgr.ptr<std::uint8_t>(y)[3 * x + c] != (*channel[c])[y * kW + x];
    EXPECT_EQ(wrong, 0);
  };

  auto fresh = framefeed::to_bgr(*frame);
  ASSERT_TRUE(fresh) << fresh.error();
  expect_converter(*fresh);

  // Into a region of a caller's larger image: the region only.
  cv::Mat canvas(kH + 20, kW + 30, CV_8UC3, cv::Scalar::all(7));
  // The region ends at column 217 of 230 and row 159 of 170, so there are border pixels on all
  // four sides to catch a stray write.
  cv::Mat region = canvas(cv::Rect(17, 9, kW, kH));
  ASSERT_TRUE(framefeed::to_bgr(*frame, region));
  expect_converter(region);
  // Painting the region back to 7 leaves a uniform canvas unless a byte outside it was changed.
  // The reshape to one channel is needed because countNonZero takes no multi-channel Mat.
  region.setTo(cv::Scalar::all(7));
  EXPECT_EQ(cv::countNonZero(canvas.reshape(1) != 7), 0);

  // From the plane views, as a caller's YCbCr Mats.
  auto planes = framefeed::ycbcr_mats(frame);
  ASSERT_TRUE(planes) << planes.error();
  cv::Mat from_views;
  ASSERT_TRUE(framefeed::ycbcr_to_bgr(*planes, from_views));
  expect_converter(from_views);
}

// Compares both directions with the reference rule pixel by pixel, with chroma at full width.
TEST_F(OpenCvViews, RoundTripThroughPlanesFollowsTheRule) {
  cv::Mat bgr(61, 97, CV_8UC3);  // odd sizes: no even-width shortcut
  cv::RNG rng(11);
  rng.fill(bgr, cv::RNG::UNIFORM, 0, 256);
  for (int i = 0; i < 256; ++i) bgr.at<cv::Vec3b>(0, i % 97) = cv::Vec3b(i, 255 - i, i / 2 * 2);

  auto planes = framefeed::from_bgr(bgr);
  ASSERT_TRUE(planes) << planes.error();
  cv::Mat back;
  ASSERT_TRUE(framefeed::ycbcr_to_bgr(*planes, back));
  int wrong = 0;
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      // Vec3b stores blue first while the rule takes red first, hence the reversed indices.
      const cspace_test::Px ycc = cspace_test::rule_rgb_to_ycbcr(p[2], p[1], p[0]);
      // The expected result starts from the rule's rounded YCbCr values, not from the source
      // pixel, since eight-bit rounding means the way back need not restore it.
      const cspace_test::Px rgb = cspace_test::rule_ycbcr_to_rgb(ycc.a, ycc.b, ycc.c);
      wrong += planes->y.at<std::uint8_t>(y, x) != ycc.a ||
               planes->cb.at<std::uint8_t>(y, x) != ycc.b ||
               planes->cr.at<std::uint8_t>(y, x) != ycc.c;
      wrong += back.at<cv::Vec3b>(y, x) != cv::Vec3b(rgb.c, rgb.b, rgb.a);
    }
  EXPECT_EQ(wrong, 0);
}

// Each bad call must name its reason, and the destinations are filled with known values beforehand
// so that a partial write would show.
TEST_F(OpenCvViews, RefusalsSayWhatIsWrongAndWriteNothing) {
  Loader colour_loader = make("/dev/ycbcr0", "200x150", true);
  Loader luma_loader = make("/dev/vca", "200x150");
  const Frame colour = grab(colour_loader);
  const Frame luma = grab(luma_loader);
  cv::Mat grey(kH, kW, CV_8UC1, cv::Scalar(3));
  cv::Mat narrow(kH, kW / 2, CV_8UC3, cv::Scalar::all(3));
  cv::Mat bgr4(kH, kW, CV_8UC4, cv::Scalar::all(3));
  cv::Mat deep(kH, kW, CV_16UC3, cv::Scalar::all(3));
  cv::Mat bgr(kH, kW, CV_8UC3, cv::Scalar::all(3));
  // One row short, 149 instead of 150, while the other two planes are large enough.
  framefeed::OwnedPlane small(kW, kH - 1), full_y(kW, kH), full_c(kW, kH);
  // Chroma 150 wide lies between the full 200 and the half 100, so neither layout fits.
  const framefeed::YcbcrMats odd_chroma{cv::Mat(kH, kW, CV_8UC1), cv::Mat(kH, 3 * kW / 4, CV_8UC1),
                                        cv::Mat(kH, 3 * kW / 4, CV_8UC1)};
  const framefeed::YcbcrMats colour_y{bgr, grey, grey};

  struct Case {
    const char *what;
    std::function<std::string()> call;
    // Only a part of the message, searched for within the whole error text.
    const char *reason;
  };
  // A destination that already has a shape is refused when it does not match, not reallocated,
  // unlike the empty Mat that other tests pass.
  const Case cases[] = {
      {"luma-only frame to BGR", [&] { return framefeed::to_bgr(luma).error(); },
       "no chroma planes"},
      {"empty frame to BGR", [&] { return framefeed::to_bgr(Frame()).error(); }, "holds no planes"},
      {"empty frame's luma", [&] { return framefeed::luma_mat(Frame()).error(); },
       "holds no planes"},
      {"grey destination", [&] { return framefeed::to_bgr(colour, grey).error(); },
       "must be CV_8UC3, not CV_8UC1"},
      {"narrow destination", [&] { return framefeed::to_bgr(colour, narrow).error(); },
       "is 100x150, the planes 200x150"},
      {"BGRA source", [&] { return framefeed::from_bgr(bgr4).error(); },
       "must be CV_8UC3, not CV_8UC4"},
      {"16-bit source", [&] { return framefeed::from_bgr(deep).error(); },
       "must be CV_8UC3, not CV_16UC3"},
      {"empty source", [&] { return framefeed::from_bgr(cv::Mat()).error(); }, "is empty"},
      {"short Cr plane",
       [&] { return framefeed::from_bgr(bgr, full_y.view(), full_c.view(), small.view()).error(); },
       "the Cr plane (200x149) does not cover 200x150"},
      {"chroma neither full nor half",
       [&] { return framefeed::ycbcr_to_bgr(odd_chroma, bgr).error(); },
       "fit neither 4:4:4 nor 4:2:2"},
      {"colour Mat as Y plane", [&] { return framefeed::ycbcr_to_bgr(colour_y, bgr).error(); },
       "the Y plane must be CV_8UC1, not CV_8UC3"},
  };
  for (const Case &c : cases) {
    const std::string error = c.call();
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": \"" << error << "\"";
  }
  EXPECT_EQ(cv::countNonZero(narrow.reshape(1) != 3), 0);
  EXPECT_EQ(cv::countNonZero(bgr.reshape(1) != 3), 0);
  // The Y and Cb planes would have had room, so their zeros show that the short Cr plane was found
  // before anything was stored.
  for (const framefeed::OwnedPlane *p : {&full_y, &full_c, &small})
    for (std::uint8_t v : p->bytes()) ASSERT_EQ(v, 0);
}

}  // namespace
