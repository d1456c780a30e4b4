// GStreamer for the plugin's tests: started once, with the registry kept in
// the build folder (filled with the system's plugins by the gst_registry
// test) and the build tree's plugin on GST_PLUGIN_PATH.
#include <gst/gst.h>
#include <gtest/gtest.h>

namespace {

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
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
  }
  void TearDown() override { gst_deinit(); }
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

}  // namespace
