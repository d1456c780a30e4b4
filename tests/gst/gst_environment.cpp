// GStreamer for the plugin's tests: started once, with the registry kept in
// the build folder (GST_REGISTRY) and the plugin found on GST_PLUGIN_PATH.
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
    gst_init(nullptr, nullptr);
    GstElementFactory *factory = gst_element_factory_find("framefeedsrc");
    ASSERT_NE(factory, nullptr) << "framefeedsrc not found on GST_PLUGIN_PATH";
    gst_object_unref(factory);
  }
  void TearDown() override { gst_deinit(); }
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

}  // namespace
