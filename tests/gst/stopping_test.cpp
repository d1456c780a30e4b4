// framefeedsrc: frames that outlive the pipeline, pass-through frames held
// downstream, pausing and playing again, and a silent camera ended by EOS,
// NULL or the timeout.
#include <gst/check/gstharness.h>

#include <cstring>
#include <vector>

#include "gst_support.h"

namespace ffsrc_test {
namespace {

class GstStopping : public GstTest {};

TEST_F(GstStopping, SamplesOutliveTheStoppedPipeline) {
  for (const char *source :
       {"framefeedsrc pass-through=true", "framefeedsrc", "framefeedsrc device=/dev/ycbcr"}) {
    SCOPED_TRACE(source);
    vcam_set_rate(0);
    std::vector<GstSample *> samples;
    {
      Pipeline p(std::string(source) +
                 " ! video/x-raw,width=320,height=240 ! appsink name=sink max-buffers=8");
      p.play();
      for (int i = 0; i < 3; i++) {
        GstSample *s = p.pull();
        ASSERT_NE(s, nullptr) << p.error(0);
        samples.push_back(s);
      }
    }  // the pipeline is at NULL and freed
    EXPECT_EQ(framefeed_test::counts().open, 1)
        << "the camera stays open while its frames are held";
    for (GstSample *s : samples) {
      GstMapInfo map;
      GstBuffer *b = gst_sample_get_buffer(s);
      ASSERT_TRUE(gst_buffer_map(b, &map, GST_MAP_READ));
      unsigned sum = 0;
      for (gsize i = 0; i < map.size; i += 97) sum += map.data[i];
      EXPECT_GT(sum, 0u);
      gst_buffer_unmap(b, &map);
      gst_sample_unref(s);
    }
    ExpectNothingHeld();
  }
}

// Counts the element's INFO lines about copying pass-through frames.
void count_copy_notes(GstDebugCategory *category, GstDebugLevel level, const gchar *, const gchar *,
                      gint, GObject *, GstDebugMessage *message, gpointer data) {
  if (level == GST_LEVEL_INFO &&
      g_strcmp0(gst_debug_category_get_name(category), "framefeedsrc") == 0 &&
      strstr(gst_debug_message_get(message), "pass-through frames: copying"))
    g_atomic_int_inc(static_cast<gint *>(data));
}

TEST_F(GstStopping, PassThroughCopiesPastTheThresholdAndNeverStalls) {
  vcam_set_rate(500);
  gint notes = 0;
  gst_debug_set_threshold_for_name("framefeedsrc", GST_LEVEL_INFO);
  gst_debug_add_log_function(count_copy_notes, &notes, nullptr);
  GstHarness *h = gst_harness_new_parse("framefeedsrc pass-through=true");
  gst_harness_set_sink_caps_str(h, "video/x-raw,width=320,height=240");
  gst_harness_add_propose_allocation_meta(h, GST_VIDEO_META_API_TYPE, nullptr);
  gst_harness_play(h);
  std::vector<GstBuffer *> held;
  int copies = 0;
  for (int i = 0; i < 10; i++) {
    GstBuffer *b = gst_harness_pull(h);
    ASSERT_NE(b, nullptr) << "frame " << i;
    // Driver frames are wrapped read-only; copies are the element's own.
    if (!GST_MEMORY_FLAG_IS_SET(gst_buffer_peek_memory(b, 0), GST_MEMORY_FLAG_READONLY)) copies++;
    held.push_back(b);
    // The threshold's frames downstream, and the one being loaded.
    EXPECT_LE(framefeed_test::counts().vca_buffers, 5)
        << "downstream holds more driver buffers than the threshold";
  }
  EXPECT_GE(copies, 5);
  for (GstBuffer *b : held) gst_buffer_unref(b);
  // With the frames back, zero copy again (after the copies queued meanwhile).
  bool zero_copy = false;
  for (int i = 0; i < 200 && !zero_copy; i++) {
    GstBuffer *b = gst_harness_pull(h);
    ASSERT_NE(b, nullptr);
    zero_copy = GST_MEMORY_FLAG_IS_SET(gst_buffer_peek_memory(b, 0), GST_MEMORY_FLAG_READONLY);
    gst_buffer_unref(b);
  }
  EXPECT_TRUE(zero_copy);
  gst_harness_teardown(h);
  gst_debug_remove_log_function(count_copy_notes);
  gst_debug_unset_threshold_for_name("framefeedsrc");
  EXPECT_EQ(g_atomic_int_get(&notes), 1) << "the copying is said once, at INFO level";
}

TEST_F(GstStopping, PausedAndPlayingAgainTheStreamGoesOn) {
  // Going to PAUSED ends the wait of a live source (unlock, unlock_stop);
  // PLAYING again must bring frames, whether the wake came during a load or
  // was left for the next one.
  vcam_set_rate(100);
  Pipeline p("framefeedsrc ! video/x-raw,width=160,height=120 ! appsink name=sink");
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    p.play();
    GstSample *s = p.pull();
    ASSERT_NE(s, nullptr) << p.error(0);
    gst_sample_unref(s);
    ASSERT_NE(gst_element_set_state(p.get(), GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    gst_element_get_state(p.get(), nullptr, nullptr, GST_CLOCK_TIME_NONE);
    while ((s = p.pull(0))) gst_sample_unref(s);
  }
}

// A camera that stops after two frames; the element would wait forever.
class GstSilentCamera : public GstStopping {
 protected:
  void SetUp() override {
    GstStopping::SetUp();
    vcam_set_rate(0);
    vcam_stall(VCAM_ALL_DEVICES, 2);
  }
  void TearDown() override {
    framefeed_test::run_camera();
    GstStopping::TearDown();
  }
  static constexpr const char *kLaunch =
      "framefeedsrc timeout=0 ! video/x-raw,width=160,height=120 ! appsink name=sink";
  void PullTheTwoFrames(Pipeline &p) {
    for (int i = 0; i < 2; i++) {
      GstSample *s = p.pull();
      ASSERT_NE(s, nullptr) << p.error(0);
      gst_sample_unref(s);
    }
  }
};

TEST_F(GstSilentCamera, EosEndsTheWait) {
  Pipeline p(kLaunch);
  p.play();
  PullTheTwoFrames(p);
  g_usleep(50 * 1000);
  const int64_t start = monotonic_ms();
  gst_element_send_event(p.get(), gst_event_new_eos());
  GstMessage *m = p.wait(static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR), 1000);
  ASSERT_NE(m, nullptr) << "no EOS within 1 s";
  EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS);
  gst_message_unref(m);
  EXPECT_LT(monotonic_ms() - start, 1000);
}

TEST_F(GstSilentCamera, EosBeforeTheFirstFrameEndsTheWait) {
  vcam_stall(VCAM_ALL_DEVICES, 0);
  Pipeline p(kLaunch);
  p.play();
  g_usleep(100 * 1000);
  gst_element_send_event(p.get(), gst_event_new_eos());
  GstMessage *m = p.wait(static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR), 1000);
  ASSERT_NE(m, nullptr) << "no EOS within 1 s";
  EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS);
  gst_message_unref(m);
}

TEST_F(GstSilentCamera, NullEndsTheWait) {
  Pipeline p(kLaunch);
  p.play();
  PullTheTwoFrames(p);
  g_usleep(50 * 1000);
  const int64_t start = monotonic_ms();
  EXPECT_EQ(gst_element_set_state(p.get(), GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  EXPECT_LT(monotonic_ms() - start, 1000);
}

TEST_F(GstSilentCamera, TheTimeoutPostsAnErrorNamingDeviceAndTime) {
  Pipeline p("framefeedsrc timeout=200 ! video/x-raw,width=160,height=120 ! appsink name=sink");
  p.play();
  PullTheTwoFrames(p);
  const std::string error = p.error(2000);
  EXPECT_NE(error.find("No frame from /dev/vca within 200 ms"), std::string::npos) << error;
}

}  // namespace
}  // namespace ffsrc_test
