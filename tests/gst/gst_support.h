// framefeedsrc in real pipelines on the virtual camera (linked into the test
// program): GStreamer started once with the build tree's plugin, pipelines
// from launch lines, and waits on their bus.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <string>

#include <qpix_debug.h>
#include <vcam.h>

#include "vcam_fixture.h"

namespace ffsrc_test {

using framefeed_test::monotonic_ms;

// A pipeline from a launch line; set to NULL and freed at the end.
class Pipeline {
 public:
  explicit Pipeline(const std::string &launch) {
    GError *error = nullptr;
    pipeline_ = gst_parse_launch(launch.c_str(), &error);
    if (error) {
      // A link refused while the pipeline is built is an error like any other.
      parse_error_ = error->message;
      g_error_free(error);
    }
    if (!pipeline_) ADD_FAILURE() << launch << ": " << parse_error_;
  }
  ~Pipeline() { stop(); }
  Pipeline(const Pipeline &) = delete;
  Pipeline &operator=(const Pipeline &) = delete;

  GstElement *get() const { return pipeline_; }
  GstElement *by_name(const char *name) const {
    GstElement *e = gst_bin_get_by_name(GST_BIN(pipeline_), name);
    if (e) gst_object_unref(e);  // the bin keeps it
    return e;
  }
  GstAppSink *sink() const { return GST_APP_SINK(by_name("sink")); }

  GstStateChangeReturn play() { return gst_element_set_state(pipeline_, GST_STATE_PLAYING); }
  // At NULL, and gone with what its elements hold (an appsink may keep a
  // frame until it is disposed). The last reference may be another thread's:
  // a bin hands some of its work to a thread pool, which holds it meanwhile.
  void stop() {
    if (!pipeline_) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    // Set on the thread that frees it; left to that thread if it never does.
    auto *gone = g_new0(gint, 1);
    g_object_weak_ref(G_OBJECT(pipeline_), set_flag, gone);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    const int64_t until = monotonic_ms() + 10000;
    while (!g_atomic_int_get(gone) && monotonic_ms() < until) g_usleep(1000);
    if (!g_atomic_int_get(gone)) {
      ADD_FAILURE() << "the pipeline was not freed within 10 s of its last unref here";
      return;
    }
    g_free(gone);
  }

  // The next sample of appsink "sink", or null after timeout_ms.
  GstSample *pull(int timeout_ms = 3000) const {
    return gst_app_sink_try_pull_sample(sink(),
                                        static_cast<GstClockTime>(timeout_ms) * GST_MSECOND);
  }

  // The first message of these types within timeout_ms, or null.
  GstMessage *wait(GstMessageType types, int timeout_ms = 3000) const {
    GstBus *bus = gst_element_get_bus(pipeline_);
    GstMessage *m =
        gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(timeout_ms) * GST_MSECOND, types);
    gst_object_unref(bus);
    return m;
  }

  // The text and debug text of the first error within timeout_ms, "" if none.
  std::string error(int timeout_ms = 3000) const {
    if (!parse_error_.empty()) return parse_error_;
    GstMessage *m = wait(GST_MESSAGE_ERROR, timeout_ms);
    if (!m) return "";
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(m, &error, &debug);
    std::string text = std::string(error->message) + " | " + (debug ? debug : "");
    g_error_free(error);
    g_free(debug);
    gst_message_unref(m);
    return text;
  }

 private:
  static void set_flag(gpointer flag, GObject *) { g_atomic_int_set(static_cast<gint *>(flag), 1); }

  GstElement *pipeline_ = nullptr;
  std::string parse_error_;
};

// Each test starts on a reset camera and must end with nothing of it open,
// mapped or registered and no raster buffer outstanding.
class GstSrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcam_reset();
    vcam_set_rate(200);
    outstanding_ = qpix_debug_outstanding();
  }
  void TearDown() override { ExpectNothingHeld(); }

  void ExpectNothingHeld() {
    vcam_counts c{};
    vcam_get_counts(&c);
    EXPECT_EQ(c.open, 0) << "descriptors left open";
    EXPECT_EQ(c.mappings, 0) << "mappings left";
    EXPECT_EQ(vcam_registered(), 0) << "driver registrations left";
    EXPECT_EQ(qpix_debug_outstanding(), outstanding_) << "raster buffers outstanding";
  }

  int outstanding_ = 0;
};

}  // namespace ffsrc_test
