// framefeedsrc: buffers against ldr_load (pixels, strides, capture times),
// their times, their lifetime after the pipeline is gone, the pass-through
// copy threshold.
#include <gst/check/gstharness.h>

#include <algorithm>
#include <vector>

#include <framefeed/cspace.h>
#include <framefeed/loader.h>
#include <qpix.h>
#include <cstring>

#include "gst_support.h"

namespace ffsrc_test {
namespace {

class GstBuffers : public GstTest {};

// A still scene: every frame the same bytes, so a frame of the element and
// one of ldr_load can be compared.
std::vector<uint8_t> still_scene(size_t bytes) {
  std::vector<uint8_t> scene(bytes);
  // Seven times the index alone would repeat every 256 bytes; the second term breaks that. Byte 0
  // is 0 while byte 256 is 1792 + 1, which is 1 after the cast, so a plane read 256 bytes off does
  // not compare equal.
  for (size_t i = 0; i < bytes; i++) scene[i] = static_cast<uint8_t>(i * 7 + i / 251);
  vcam_set_scene_bytes(scene.data(), scene.size());
  // Callers keep the vector for the whole test; returning it does not move its storage, so the
  // pointer given to the camera stays valid.
  return scene;
}

// Pairs with release_directly, which ends the library use begun here by ldr_init. The loader is
// deleted before the image is returned, so the planes have to outlive it. The checks are EXPECT
// because gtest's ASSERT cannot be used in a function that returns a value.
ldr_image load_directly(const char *device, const char *resolution, unsigned colour) {
  ldr_init();
  ldr_loader *loader = ldr_create(device, resolution, colour);
  ldr_image image{};
  EXPECT_NE(loader, nullptr);
  if (loader) {
    EXPECT_EQ(ldr_load(loader, &image), 1);
  }
  ldr_delete(loader);
  return image;
}

void release_directly(ldr_image &image) {
  // The loader that made the image is already deleted, hence the null loader in the release; null
  // planes are skipped.
  for (uint8_t *plane : image.data)
    if (plane) ldr_image_release(nullptr, plane);
  ldr_terminate();
}

// Planes of the buffer, read through its video meta (or the default layout),
// equal the planes of the image row by row (chroma at qpix_align(width / 2)).
void expect_planes_equal(GstBuffer *buffer, const GstVideoInfo &info, const ldr_image &image) {
  GstVideoFrame frame;
  ASSERT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));
  for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); p++) {
    const auto *got = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
    const int got_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
    // The comparison stops at the visible width, so row padding may differ: with 200 pixels at a
    // pitch of 208, the last 8 bytes of a luma row are ignored.
    const int width = GST_VIDEO_FRAME_COMP_WIDTH(&frame, p);
    // image.stride serves for luma only; the chroma stride is derived, 112 for a width of 200.
    const int want_stride = p == 0 ? image.stride : qpix_align(image.width / 2);
    for (int r = 0; r < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p); r++)
      ASSERT_EQ(0, memcmp(got + static_cast<size_t>(r) * got_stride,
                          image.data[p] + static_cast<size_t>(r) * want_stride, width))
          << "plane " << p << " row " << r;
  }
  gst_video_frame_unmap(&frame);
}

TEST_F(GstBuffers, ZeroCopyFramesStateTheirStridesAndEqualLoads) {
  // 200x100 colour: luma pitch 208, chroma pitch 112, not GStreamer's default
  // layout. With video meta downstream the planes pass as they are; without
  // it they are copied into the default layout.
  vcam_set_rate(0);
  vcam_ycbcr_accept(200, 100, 200, 100);
  const auto scene = still_scene(200 * 100 * 2);
  ldr_image want = load_directly("/dev/ycbcr", "200x100", 1);
  ASSERT_EQ(want.stride, 208);

  for (const bool meta : {true, false}) {
    SCOPED_TRACE(meta ? "downstream reads video meta" : "downstream reads no video meta");
    GstHarness *h = gst_harness_new_parse("framefeedsrc device=/dev/ycbcr");
    gst_harness_set_sink_caps_str(h, "video/x-raw,format=Y42B,width=200,height=100");
    if (meta) gst_harness_add_propose_allocation_meta(h, GST_VIDEO_META_API_TYPE, nullptr);
    gst_harness_use_systemclock(h);
    gst_harness_play(h);
    GstBuffer *buffer = gst_harness_pull(h);
    ASSERT_NE(buffer, nullptr);
    GstVideoMeta *vmeta = gst_buffer_get_video_meta(buffer);
    ASSERT_NE(vmeta, nullptr);
    if (meta) {
      EXPECT_EQ(gst_buffer_n_memory(buffer), 3u);
      EXPECT_EQ(vmeta->stride[0], 208);
      EXPECT_EQ(vmeta->stride[1], 112);
      EXPECT_EQ(vmeta->stride[2], 112);
      EXPECT_EQ(vmeta->offset[1], 208u * 100);
      EXPECT_EQ(vmeta->offset[2], 208u * 100 + 112u * 100);
    } else {
      GstVideoInfo standard;
      gst_video_info_set_format(&standard, GST_VIDEO_FORMAT_Y42B, 200, 100);
      EXPECT_EQ(gst_buffer_get_size(buffer), GST_VIDEO_INFO_SIZE(&standard));
      for (int p = 0; p < 3; p++) {
        EXPECT_EQ(vmeta->stride[p], GST_VIDEO_INFO_PLANE_STRIDE(&standard, p));
        EXPECT_EQ(vmeta->offset[p], GST_VIDEO_INFO_PLANE_OFFSET(&standard, p));
      }
    }
    GstVideoInfo info;
    GstCaps *caps = gst_pad_get_current_caps(h->sinkpad);
    gst_video_info_from_caps(&info, caps);
    gst_caps_unref(caps);
    expect_planes_equal(buffer, info, want);
    gst_buffer_unref(buffer);
    gst_harness_teardown(h);
  }
  release_directly(want);
}

TEST_F(GstBuffers, PackedFormatsAreTheLibrarysExactConversion) {
  vcam_set_rate(0);
  vcam_ycbcr_accept(200, 100, 200, 100);
  const auto scene = still_scene(200 * 100 * 2);
  ldr_image want = load_directly("/dev/ycbcr", "200x100", 1);
  // The planar conversion of the same frame, pixel by pixel.
  std::vector<uint8_t> r(200 * 100), g(200 * 100), b(200 * 100);
  ASSERT_EQ(cspace_ycbcr422_to_rgb_u8(r.data(), 200, g.data(), 200, b.data(), 200, want.data[0],
                                      want.stride, want.data[1], qpix_align(100), want.data[2],
                                      qpix_align(100), 200, 100),
            0);
  struct {
    const char *format;
    int bytes;
    int red, green, blue;
  } const formats[] = {
      {"BGR", 3, 2, 1, 0}, {"RGB", 3, 0, 1, 2}, {"BGRx", 4, 2, 1, 0}, {"RGBx", 4, 0, 1, 2}};
  for (const auto &f : formats) {
    SCOPED_TRACE(f.format);
    Pipeline p(std::string("framefeedsrc device=/dev/ycbcr ! video/x-raw,format=") + f.format +
               ",width=200,height=100 ! appsink name=sink sync=false");
    p.play();
    GstSample *sample = p.pull();
    ASSERT_NE(sample, nullptr) << p.error(0);
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
    GstVideoFrame frame;
    ASSERT_TRUE(gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ));
    const auto *pixels = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    int wrong = 0;
    for (int y = 0; y < 100; y++)
      for (int x = 0; x < 200; x++) {
        const uint8_t *px = pixels + y * stride + x * f.bytes;
        const size_t i = static_cast<size_t>(y) * 200 + x;
        wrong += px[f.red] != r[i] || px[f.green] != g[i] || px[f.blue] != b[i];
      }
    EXPECT_EQ(wrong, 0);
    gst_video_frame_unmap(&frame);
    gst_sample_unref(sample);
  }
  release_directly(want);
}

// Clock time minus base time, the scale the PTS are compared on. Needs a playing pipeline, as the
// clock and base time are set on the way to PLAYING.
GstClockTime running_time(GstElement *element) {
  GstClock *clock = gst_element_get_clock(element);
  const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(element);
  gst_object_unref(clock);
  return now;
}

TEST_F(GstBuffers, TimesFollowTheCaptures) {
  vcam_set_rate(100);
  Pipeline p("framefeedsrc name=src ! video/x-raw,width=160,height=120 ! appsink name=sink");
  p.play();
  GstClockTime last_pts = GST_CLOCK_TIME_NONE;
  guint64 last_capture = 0, last_offset = 0, min_gap = G_MAXUINT64, max_gap = 0;
  GstCaps *reference = nullptr;
  for (guint64 i = 0; i < 6; i++) {
    GstSample *sample = p.pull();
    ASSERT_NE(sample, nullptr) << p.error(0);
    GstBuffer *b = gst_sample_get_buffer(sample);
    const GstClockTime now = running_time(p.get());
    // OFFSET is the library's sequence number: the frames delivered and
    // those missed before (a busy machine may miss some).
    if (i == 0) {
      EXPECT_EQ(GST_BUFFER_OFFSET(b), 0u);
    } else {
      EXPECT_GT(GST_BUFFER_OFFSET(b), last_offset);
    }
    EXPECT_EQ(GST_BUFFER_OFFSET_END(b), GST_BUFFER_OFFSET(b) + 1);
    last_offset = GST_BUFFER_OFFSET(b);
    ASSERT_TRUE(GST_BUFFER_PTS_IS_VALID(b));
    EXPECT_LE(GST_BUFFER_PTS(b), now);
    EXPECT_LT(now - GST_BUFFER_PTS(b), GST_SECOND) << "PTS far behind the running time";
    if (GST_CLOCK_TIME_IS_VALID(last_pts)) {
      EXPECT_GT(GST_BUFFER_PTS(b), last_pts);
    }
    last_pts = GST_BUFFER_PTS(b);

    GstCaps *unix_caps = gst_caps_from_string("timestamp/x-unix");
    GstReferenceTimestampMeta *ref = gst_buffer_get_reference_timestamp_meta(b, unix_caps);
    gst_caps_unref(unix_caps);
    ASSERT_NE(ref, nullptr);
    EXPECT_GT(ref->timestamp, last_capture);
    // The library's measured interval, once it has one (from the second
    // frame on): made of the gaps between captures, 10 ms at 100 frames/s,
    // and more where this test came late and the camera took its frame then
    // (1 ms of room for the conversion of capture times to the wall clock).
    if (last_capture) {
      min_gap = std::min(min_gap, ref->timestamp - last_capture);
      max_gap = std::max(max_gap, ref->timestamp - last_capture);
      EXPECT_GE(min_gap, 9 * GST_MSECOND);
    }
    if (last_capture && GST_BUFFER_DURATION_IS_VALID(b)) {
      EXPECT_GE(GST_BUFFER_DURATION(b) + GST_MSECOND, min_gap);
      EXPECT_LE(GST_BUFFER_DURATION(b), max_gap + GST_MSECOND);
    }
    last_capture = ref->timestamp;
    if (!reference) reference = gst_caps_ref(ref->reference);
    gst_sample_unref(sample);
  }

  GstQuery *latency = gst_query_new_latency();
  ASSERT_TRUE(gst_element_query(p.by_name("src"), latency));
  gboolean live = FALSE;
  GstClockTime min = 0, max = 0;
  gst_query_parse_latency(latency, &live, &min, &max);
  gst_query_unref(latency);
  EXPECT_TRUE(live);
  EXPECT_GE(min, 7 * GST_MSECOND) << "at least one frame interval";
  EXPECT_GE(max, min);

  // With every buffer gone, the reference caps are held by no frame: the
  // static caps, the element's own hold and this test's.
  p.stop();
  ASSERT_NE(reference, nullptr);
  const int holds = GST_MINI_OBJECT_REFCOUNT_VALUE(reference);
  EXPECT_LE(holds, 3) << "a reference kept per frame";
  gst_caps_unref(reference);
}

// The position as OpenCV asks its appsink for it, in frames, and the
// source's in time; a camera that falls silent after 5 frames leaves the
// count still.
TEST_F(GstBuffers, ThePositionCountsTheFramesPushed) {
  vcam_set_rate(0);
  vcam_stall(VCAM_ALL_DEVICES, 5);
  Pipeline p(
      "framefeedsrc name=src timeout=0 ! video/x-raw,width=160,height=120 ! appsink name=sink "
      "sync=false");
  p.play();
  GstClockTime last_pts = 0;
  for (int i = 0; i < 5; i++) {
    GstSample *sample = p.pull();
    ASSERT_NE(sample, nullptr) << p.error(0);
    last_pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    gst_sample_unref(sample);
  }
  GstElement *sink = p.by_name("sink");
  for (const GstFormat format : {GST_FORMAT_DEFAULT, GST_FORMAT_BUFFERS}) {
    SCOPED_TRACE(gst_format_get_name(format));
    gint64 position = -1;
    ASSERT_TRUE(gst_element_query_position(sink, format, &position));
    EXPECT_EQ(position, 5);
    gint64 duration = 0;
    ASSERT_TRUE(gst_element_query_duration(sink, format, &duration));
    EXPECT_EQ(duration, -1) << "a live stream has no duration";
  }
  // In time, the end of the last frame, as the base class keeps it.
  gint64 time = -1;
  ASSERT_TRUE(gst_element_query_position(p.by_name("src"), GST_FORMAT_TIME, &time));
  EXPECT_GE(time, static_cast<gint64>(last_pts));
}

TEST_F(GstBuffers, TheReferenceTimestampIsTheLibrarysCaptureTime) {
  vcam_set_rate(0);
  vcam_set_capture_time(1, 1000, 250000);
  ldr_image want = load_directly("/dev/vca", "160x120", 0);
  ASSERT_GT(want.timestamp, 0u);
  Pipeline p("framefeedsrc ! video/x-raw,width=160,height=120 ! appsink name=sink sync=false");
  p.play();
  GstSample *sample = p.pull();
  ASSERT_NE(sample, nullptr) << p.error(0);
  GstCaps *unix_caps = gst_caps_from_string("timestamp/x-unix");
  GstReferenceTimestampMeta *ref =
      gst_buffer_get_reference_timestamp_meta(gst_sample_get_buffer(sample), unix_caps);
  gst_caps_unref(unix_caps);
  ASSERT_NE(ref, nullptr);
  // The same capture time; the library's clock offset is measured afresh for
  // each load, to a few hundred nanoseconds.
  EXPECT_NEAR(static_cast<double>(ref->timestamp), static_cast<double>(want.timestamp), 2000.0);
  gst_sample_unref(sample);
  release_directly(want);
}

// The capture time of a sample's frame (its reference timestamp).
guint64 capture_of(GstSample *sample) {
  GstCaps *unix_caps = gst_caps_from_string("timestamp/x-unix");
  GstReferenceTimestampMeta *ref =
      gst_buffer_get_reference_timestamp_meta(gst_sample_get_buffer(sample), unix_caps);
  gst_caps_unref(unix_caps);
  return ref ? ref->timestamp : 0;
}

// A camera that stops for 120 ms: the QoS message of the frame after the gap
// counts the frames of the measured interval (the frame's DURATION) that fit
// into it. The interval is the library's: 10 ms at 100 frames/s, or a
// multiple of it while a busy machine made the test late for every frame so
// far.
TEST_F(GstBuffers, AGapPostsQosWithTheLostFrames) {
  vcam_set_rate(100);
  Pipeline p("framefeedsrc ! video/x-raw,width=160,height=120 ! appsink name=sink");
  p.play();
  guint64 last = 0, pulled = 0;
  for (; pulled < 4; pulled++) {
    GstSample *s = p.pull();
    ASSERT_NE(s, nullptr) << p.error(0);
    last = capture_of(s);
    gst_sample_unref(s);
  }
  vcam_stall(0, 0);
  g_usleep(120 * 1000);
  vcam_resume(0);
  guint64 gap = 0, after_gap = 0;
  GstClockTime interval = GST_CLOCK_TIME_NONE;
  for (int i = 0; i < 50 && gap < 100 * GST_MSECOND; i++) {
    GstSample *s = p.pull();
    ASSERT_NE(s, nullptr) << p.error(0);
    const guint64 capture = capture_of(s);
    ASSERT_GT(capture, last);
    gap = capture - last;
    last = capture;
    interval = GST_BUFFER_DURATION(gst_sample_get_buffer(s));
    after_gap = pulled++;  // the frames pushed before it: every frame is pulled
    gst_sample_unref(s);
  }
  ASSERT_GE(gap, 100 * GST_MSECOND) << "no gap after the stall";
  ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(interval) && interval > 0) << "no interval measured";
  // Its message was posted before the frame was pushed; the counts are
  // totals, so the lost frames of this gap are the growth since the one
  // before.
  guint64 dropped_before = 0, dropped = 0;
  bool found = false;
  while (GstMessage *qos = p.wait(GST_MESSAGE_QOS, 0)) {
    GstFormat format;
    guint64 processed = 0, total = 0;
    gst_message_parse_qos_stats(qos, &format, &processed, &total);
    gst_message_unref(qos);
    EXPECT_EQ(format, GST_FORMAT_BUFFERS);
    if (processed < after_gap) dropped_before = total;
    if (processed == after_gap) {
      dropped = total - dropped_before;
      found = true;
    }
  }
  ASSERT_TRUE(found) << "no QoS message for frame " << after_gap << " after a gap of "
                     << gap / GST_MSECOND << " ms";
  EXPECT_NEAR(static_cast<double>(dropped),
              static_cast<double>(gap) / static_cast<double>(interval) - 1, 1.0)
      << "gap of " << gap / GST_MSECOND << " ms, interval " << interval / GST_USECOND << " us";
}

// A camera that loses every third frame: OFFSET is the library's sequence,
// its gaps are the lost frames, and the QoS messages count them.
TEST_F(GstBuffers, OffsetGapsAreTheLostFrames) {
  vcam_set_rate(50);
  ASSERT_EQ(vcam_set_skip(VCAM_ALL_DEVICES, "every:3"), 0);
  Pipeline p("framefeedsrc ! video/x-raw,width=160,height=120 ! appsink name=sink");
  p.play();
  guint64 first = 0, last = 0;
  for (int i = 0; i < 8; i++) {
    GstSample *s = p.pull();
    ASSERT_NE(s, nullptr) << p.error(0);
    const guint64 offset = GST_BUFFER_OFFSET(gst_sample_get_buffer(s));
    if (i == 0) first = offset;
    if (i > 0) {
      EXPECT_GT(offset, last);
    }
    last = offset;
    gst_sample_unref(s);
  }
  EXPECT_EQ(first, 0u);
  // Frames 2, 5, 8... of the camera are lost: OFFSET runs ahead of the count.
  EXPECT_GT(last, 7u);
  // The element may have pushed more frames by now: the messages of the
  // eight pulled (those that counted fewer frames before them) tell.
  guint64 dropped = 0;
  while (GstMessage *qos = p.wait(GST_MESSAGE_QOS, 0)) {
    GstFormat format;
    guint64 processed = 0, lost = 0;
    gst_message_parse_qos_stats(qos, &format, &processed, &lost);
    gst_message_unref(qos);
    if (processed < 8) dropped = lost;
  }
  EXPECT_EQ(dropped, last - 7);
}

}  // namespace
}  // namespace ffsrc_test
