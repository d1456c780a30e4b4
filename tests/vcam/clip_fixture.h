// The base of the suites that replay clips through the library's loaders: a
// reset camera (VcamTest), the loaders set up, and a scratch folder for the
// clip files that goes with the test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <vcam.h>

#include "framefeed/loader.h"
#include "vcam_fixture.h"

namespace framefeed_test {

class ClipTest : public VcamTest {
 protected:
  void SetUp() override {
    VcamTest::SetUp();
    char tmpl[] = "/tmp/framefeed-replay.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ldr_init();
  }
  void TearDown() override {
    if (dir_.empty()) return;  // skipped before SetUp
    ldr_terminate();
    vcam_reset();  // closes the clip before its folder goes
    std::filesystem::remove_all(dir_);
    VcamTest::TearDown();
  }

  std::filesystem::path dir_;
};

}  // namespace framefeed_test
