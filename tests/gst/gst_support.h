// framefeedsrc in real pipelines on the virtual camera (linked into the test
// program): GStreamer started once with the build tree's plugin, the base of
// the suites, pipelines from launch lines, and waits on their bus.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <string>

#include <logger.h>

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

// The reporter that the plugin put in front of the library's messages when
// it was loaded, before the first test (gst_environment.cpp), or null when
// it did not. It hands every message on to the recorder that each test's log
// capture installs.
logger_reporter_fn plugin_reporter();

// The base of the suites: the device-test base (a reset camera, and nothing
// of it held at the end), with the library's messages going first to the
// plugin's reporter, which keeps the reasons for the element's error
// messages, and then to the test's log capture.
class GstTest : public framefeed_test::VcamTest {
 protected:
  void SetUp() override {
    VcamTest::SetUp();
    // A failure of the test environment only skips the tests: it fails here.
    ASSERT_NE(plugin_reporter(), nullptr)
        << "framefeedsrc's plugin did not load, or put no reporter in front of the library's";
    logger_reporter = plugin_reporter();
  }
};

}  // namespace ffsrc_test
