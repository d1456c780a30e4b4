// GStreamer for the plugin's tests: started once, with the registry kept in
// the build folder (filled with the system's plugins by the gst_registry
// test) and the build tree's plugin on GST_PLUGIN_PATH, which is loaded
// before the first test.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "gst_support.h"
#include "log_capture.h"

namespace ffsrc_test {
namespace {

logger_reporter_fn g_plugin_reporter = nullptr;

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The plugin puts its reporter in front of the process's once, as it
    // loads: here, or in the registry scan of gst_init when that runs in
    // this process. Loaded under a capture, it hands the messages on to the
    // recorder, which every test's capture installs again.
    framefeed_test::LogCapture capture;
    const logger_reporter_fn recorder = logger_reporter;
#if defined(__SANITIZE_ADDRESS__)
    // The registry scan in a forked child would run the sanitizer twice.
    gst_registry_fork_set_enabled(FALSE);
#endif
    g_setenv("GST_PLUGIN_PATH", FRAMEFEED_GST_PLUGIN_DIR, TRUE);
    g_setenv("GST_REGISTRY", FRAMEFEED_GST_REGISTRY, TRUE);
    gst_init(nullptr, nullptr);
    GstElementFactory *factory = gst_element_factory_find("framefeedsrc");
    ASSERT_NE(factory, nullptr) << "framefeedsrc not found on GST_PLUGIN_PATH";
    gst_object_unref(factory);
    GstPlugin *plugin = gst_plugin_load_by_name("framefeed");
    ASSERT_NE(plugin, nullptr) << "the plugin framefeed does not load";
    gst_object_unref(plugin);
    if (logger_reporter != recorder) g_plugin_reporter = logger_reporter;
  }
  void TearDown() override { gst_deinit(); }
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

}  // namespace

logger_reporter_fn plugin_reporter() { return g_plugin_reporter; }

}  // namespace ffsrc_test
