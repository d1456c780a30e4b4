// framefeedsrc: the caps each device and asked size give, the refusals, and
// the errors that carry the library's own reason.
#include <cerrno>

#include "gst_support.h"

namespace ffsrc_test {
namespace {

// Plays framefeedsrc on the virtual camera in launch-line pipelines ending in an appsink named
// sink, and compares the samples or the posted error with what a table row expects. The camera is
// set through global vcam calls, so each pass resets it, sets its rate and any injected failure,
// and only then builds and plays a Pipeline. Refusals are read with Pipeline::error, which joins
// message and debug text. The last test changes the caps of a running pipeline instead of starting
// a new one.
struct CapsCase {
  const char *name;
  const char *source;  // the element with its properties
  const char *asked;   // caps downstream asks for
  const char *format;  // delivered: format, or null for a refusal
  // Both are 0 in a refusal row, where they are not read.
  int width, height;
  // Must be set whenever format is null, because it then goes to std::string::find, which takes no
  // null pointer.
  const char *refusal;  // part of the refusal's text
};

// With sync=false the sink hands samples over without waiting for their timestamps on the clock.
std::string launch(const CapsCase &c) {
  return std::string(c.source) + " ! " + c.asked + " ! appsink name=sink sync=false";
}

class GstCapsNegotiation : public GstTest {};

TEST_F(GstCapsNegotiation, DeviceFormatAndSizeGiveTheDeliveredCaps) {
  const CapsCase cases[] = {
      {"vca default size", "framefeedsrc", "video/x-raw", "GRAY8", 640, 480, nullptr},
      {"vca exact", "framefeedsrc", "video/x-raw,width=320,height=240", "GRAY8", 320, 240, nullptr},
      {"vca range", "framefeedsrc", "video/x-raw,width=[100,320],height=[100,250]", "GRAY8", 320,
       240, nullptr},
      {"vca prescaler", "framefeedsrc prescaler=true", "video/x-raw,width=400,height=300", "GRAY8",
       400, 300, nullptr},
      {"vca pass-through", "framefeedsrc pass-through=true", "video/x-raw,width=160,height=120",
       "GRAY8", 160, 120, nullptr},
      {"ycbcr colour", "framefeedsrc device=/dev/ycbcr", "video/x-raw,width=640,height=480", "Y42B",
       640, 480, nullptr},
      {"ycbcr packed", "framefeedsrc device=/dev/ycbcr",
       "video/x-raw,format=BGRx,width=320,height=240", "BGRx", 320, 240, nullptr},
      {"ycbcr luma", "framefeedsrc device=/dev/ycbcr",
       "video/x-raw,format=GRAY8,width=320,height=240", "GRAY8", 320, 240, nullptr},
      // This encoder takes 640x480 only, and delivers 648x480 for it.
      {"ycbcr other size", "framefeedsrc device=/dev/ycbcr",
       "video/x-raw,format=Y42B,width=[600,700],height=[400,500]", "Y42B", 648, 480, nullptr},
      {"vca has no colour", "framefeedsrc", "video/x-raw,format=Y42B", nullptr, 0, 0,
       "can't handle caps"},
      {"vca has no packed colour", "framefeedsrc", "video/x-raw,format=BGR", nullptr, 0, 0,
       "can't handle caps"},
      {"vca size not taken", "framefeedsrc", "video/x-raw,width=300,height=225", nullptr, 0, 0,
       "delivers 320x240 for the asked 300x225"},
      {"ycbcr other size not taken", "framefeedsrc device=/dev/ycbcr",
       "video/x-raw,format=Y42B,width=640,height=480", nullptr, 0, 0,
       "delivers 648x480 for the asked 640x480"},
      // 320x240 is refused and doubled.
      {"ycbcr doubling not taken", "framefeedsrc device=/dev/ycbcr",
       "video/x-raw,format=GRAY8,width=320,height=240", nullptr, 0, 0,
       "delivers 640x480 for the asked 320x240"},
  };
  for (const CapsCase &c : cases) {
    SCOPED_TRACE(c.name);
    vcam_reset();
    vcam_set_rate(0);
    const std::string name = c.name;
    // The row's name also picks the camera setup: rfind(text, 0) == 0 means "starts with".
    // Renaming a "ycbcr other" or "ycbcr doubl" row would run it on the camera's default sizes.
    if (name.rfind("ycbcr other", 0) == 0 || name.rfind("ycbcr doubl", 0) == 0) {
      vcam_ycbcr_clear_accepted();
      // The last two numbers are the size delivered for 640x480: 648x480 for the "ycbcr other"
      // rows, 640x480 for the doubling row. In the latter the asked 320x240 is not accepted, so
      // the refusal names 640x480.
      vcam_ycbcr_accept(640, 480, name.rfind("ycbcr other", 0) == 0 ? 648 : 640, 480);
    }
    Pipeline p(launch(c));
    p.play();
    // A refusal row expects no sample, so it waits 300 ms at most; the error itself gets its own
    // longer wait below.
    GstSample *sample = p.pull(c.format ? 3000 : 300);
    if (!c.format) {
      EXPECT_EQ(sample, nullptr);
      const std::string error = p.error();
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      if (sample) gst_sample_unref(sample);
      continue;
    }
    // A failed ASSERT leaves the whole test, so later rows do not run. error(0) only looks at what
    // is already on the bus.
    ASSERT_NE(sample, nullptr) << p.error(0);
    GstVideoInfo info;
    // The caps belong to the sample, so it is released only after the last check.
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
    EXPECT_STREQ(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)), c.format);
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), c.width);
    EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), c.height);
    // Of the formats in the table only Y42B is YUV; GRAY8 and BGRx rows skip this check for
    // full-range colour.
    if (GST_VIDEO_INFO_IS_YUV(&info)) {
      EXPECT_EQ(info.colorimetry.range, GST_VIDEO_COLOR_RANGE_0_255);
    }
    gst_sample_unref(sample);
  }
}

TEST_F(GstCapsNegotiation, ErrorsCarryTheLibrarysReason) {
  struct ErrorCase {
    const char *name;
    const char *source;
    // Null leaves the camera working. The lambdas capture nothing, which lets them convert to this
    // plain function pointer.
    void (*inject)();
    const char *text;    // in the error's message
    const char *reason;  // in its debug text
  } cases[] = {
      {"device not opened", "framefeedsrc", [] { vcam_fail_open(1, EACCES); },
       "Could not open camera device /dev/vca at 640x480",
       "Failed to open device /dev/vca: Permission denied"},
      // A name the library refuses is refused before anything is opened.
      {"unknown camera", "framefeedsrc device=/dev/vca_camera_07", nullptr,
       "Unknown camera device /dev/vca_camera_07", "camera N 0 to 3"},
      {"unknown form", "framefeedsrc device=/dev/vcaa", nullptr, "Unknown camera device /dev/vcaa",
       "/dev/vca_camera_0N"},
      {"failed load", "framefeedsrc device=/dev/ycbcr", [] { vcam_fail_select(1, EIO); },
       "Could not load a frame from /dev/ycbcr", "Failed to wait for image data"},
      {"unknown device", "framefeedsrc device=/dev/video0", nullptr,
       "Unknown camera device /dev/video0", "/dev/ycbcr"},
      {"pass-through on ycbcr", "framefeedsrc device=/dev/ycbcr pass-through=true", nullptr,
       "pass-through and prescaler need a /dev/vca device", "VCA"},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.name);
    vcam_reset();
    vcam_set_rate(0);
    // Comes after the reset and before play, so that the pipeline's first open or wait meets the
    // failure.
    if (c.inject) c.inject();
    Pipeline p(std::string(c.source) + " ! appsink name=sink");
    p.play();
    const std::string error = p.error();
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // GStreamer puts the source file of the posting code into the debug text; the path there must
    // not include the build machine's source folder.
    EXPECT_EQ(error.find(FRAMEFEED_SOURCE_DIR), std::string::npos) << error;  // gst/ffsrc.cpp
  }
}

// Frame times and lost frames are counted in whole nanoseconds: a rate whose
// interval rounds to 0 ns is refused at the start, one of 1 ns runs.
TEST_F(GstCapsNegotiation, FrameratesUpToOneFramePerNanosecond) {
  // The interval is 1000000000 * d / n ns, rounded down. 1999999999/2 gives just over 1 and runs;
  // 1000000001/1 gives 0.999999999, so 0, and is refused.
  const struct {
    const char *framerate;
    bool runs;
  } cases[] = {
      {"1000000000/1", true},  {"1999999999/2", true},  {"1000000001/1", false},
      {"2147483647/2", false}, {"2147483647/1", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.framerate);
    vcam_reset();
    vcam_set_rate(0);
    Pipeline p(std::string("framefeedsrc framerate=") + c.framerate +
               " ! video/x-raw,width=160,height=120 ! appsink name=sink sync=false");
    p.play();
    if (!c.runs) {
      const std::string error = p.error();
      EXPECT_NE(error.find(std::string("framerate ") + c.framerate + " is above 1000000000/1"),
                std::string::npos)
          << error;
      continue;
    }
    for (int i = 0; i < 5; i++) {
      GstSample *sample = p.pull();
      ASSERT_NE(sample, nullptr) << p.error(0);
      gint n = 0, d = 0;
      // Without a framerate field n and d stay 0, and "0/0" fails the comparison. The rows are in
      // lowest terms, as GStreamer reduces fractions.
      gst_structure_get_fraction(gst_caps_get_structure(gst_sample_get_caps(sample), 0),
                                 "framerate", &n, &d);
      EXPECT_EQ(std::to_string(n) + "/" + std::to_string(d), c.framerate);
      gst_sample_unref(sample);
    }
  }
}

TEST_F(GstCapsNegotiation, NewCapsDownstreamReopenTheCameraAtTheirSize) {
  for (const char *source : {"framefeedsrc", "framefeedsrc device=/dev/ycbcr"}) {
    SCOPED_TRACE(source);
    vcam_reset();
    vcam_set_rate(100);
    Pipeline p(std::string(source) +
               " ! capsfilter name=filter caps=video/x-raw,width=640,height=480 ! appsink "
               "name=sink sync=false");
    p.play();
    GstSample *sample = p.pull();
    ASSERT_NE(sample, nullptr) << p.error(0);
    gst_sample_unref(sample);
    GstCaps *smaller = gst_caps_from_string("video/x-raw,width=320,height=240");
    // The filter holds its own reference to the caps, so ours is dropped right after. by_name
    // returns a borrowed pointer that needs no unref.
    g_object_set(p.by_name("filter"), "caps", smaller, nullptr);
    gst_caps_unref(smaller);
    int width = 0;
    // Frames of 640x480 may still be queued or on their way when the filter changes, so up to 50
    // samples are pulled until the first one 320 wide.
    for (int i = 0; i < 50 && width != 320; i++) {
      sample = p.pull();
      ASSERT_NE(sample, nullptr) << p.error(0);
      GstVideoInfo info;
      ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
      width = GST_VIDEO_INFO_WIDTH(&info);
      if (width == 320) {
        EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), 240);
      }
      gst_sample_unref(sample);
    }
    EXPECT_EQ(width, 320) << "still the first size after the new caps";
  }
}

}  // namespace
}  // namespace ffsrc_test
