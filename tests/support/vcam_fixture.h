// The base of every suite that drives the virtual camera: each test starts on
// a reset camera without pacing, with an empty event log and the library's
// messages captured, and must end with nothing open, mapped or registered,
// nothing left for a close to release and no raster buffer outstanding.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include <qpix_debug.h>
#include <vcam.h>

#include "log_capture.h"
#include "vcam_log.h"

namespace framefeed_test {

inline int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// While running, the camera delivers the frame of a started wait at once;
// while silent, none.
inline void run_camera() { vcam_resume(VCAM_ALL_DEVICES); }
inline void silence_camera() { vcam_stall(VCAM_ALL_DEVICES, 0); }

inline vcam_counts counts() {
  vcam_counts c{};
  vcam_get_counts(&c);
  return c;
}

class VcamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcam_reset();
    vcam_set_rate(0);
    vcam_get_counts(&start_);
    ASSERT_EQ(start_.open, 0) << "descriptors open before the test";
    ASSERT_EQ(start_.mappings, 0) << "mappings before the test";
    ASSERT_EQ(vcam_registered(), 0) << "driver registrations before the test";
    outstanding_ = qpix_debug_outstanding();
    vcam_events_clear();
  }

  void TearDown() override { ExpectNothingHeld("after the test"); }

  // Nothing open, mapped or registered, no more released by closes than the
  // test expects, no raster buffer outstanding.
  void ExpectNothingHeld(const std::string &what = "") {
    vcam_counts c{};
    vcam_get_counts(&c);
    EXPECT_EQ(c.open, 0) << "descriptors left open " << what;
    EXPECT_EQ(c.mappings, 0) << "mappings left " << what;
    EXPECT_EQ(vcam_registered(), 0) << "driver registrations left " << what;
    EXPECT_EQ(c.released_by_close - start_.released_by_close, released_by_close_)
        << "registrations left for the close to release " << what;
    EXPECT_EQ(qpix_debug_outstanding(), outstanding_) << "raster buffers outstanding " << what;
  }

  LogCapture log_;
  vcam_counts start_{};
  int outstanding_ = 0;
  int released_by_close_ = 0;  // what a test expects closes to release
};

}  // namespace framefeed_test
