// The base of the suites that drive the virtual camera through the C++
// layer: a Library for the test's loaders, closed before the camera's
// leak checks run, and loaders and frames that fail the test when refused.
#pragma once

#include <optional>

#include <framefeed/framefeed.hpp>

#include "vcam_fixture.h"

namespace framefeed_test {

class CppLoaderTest : public VcamTest {
 protected:
  void SetUp() override {
    VcamTest::SetUp();
    auto lib = framefeed::Library::open();
    ASSERT_TRUE(lib) << lib.error();
    library.emplace(std::move(*lib));
  }
  void TearDown() override {
    library.reset();
    vcam_set_scene_bytes(nullptr, 0);
    VcamTest::TearDown();
  }
  framefeed::Loader make(const char *device, const char *resolution, bool colour = false) {
    auto loader = framefeed::Loader::create(*library, device, resolution, colour);
    EXPECT_TRUE(loader) << loader.error();
    return loader ? std::move(*loader) : framefeed::Loader();
  }
  framefeed::Frame grab(framefeed::Loader &loader) {
    auto frame = loader.load();
    EXPECT_TRUE(frame) << frame.error();
    return frame ? std::move(*frame) : framefeed::Frame();
  }

  std::optional<framefeed::Library> library;
};

}  // namespace framefeed_test
