// Shared set-up of the loader tests: a reset virtual camera at full speed,
// captured messages, and the check that a test leaves nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <qpix.h>
#include <qpix_debug.h>
#include <vcam.h>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "log_capture.h"
#include "vcam_log.h"

namespace loader_test {

using framefeed_test::events;
using framefeed_test::ioctls;
using framefeed_test::record_word;
using framefeed_test::request_name;

// Short names of the driver calls in the event log, in order. Frame writes
// of the driver are left out; a wait shows as "wait" or "wait EINTR" etc.
inline std::vector<std::string> driver_calls() {
  std::vector<std::string> out;
  for (const vcam_event &e : events()) {
    switch (e.kind) {
      case VCAM_EV_OPEN:
        out.push_back(std::string("open ") + e.path);
        break;
      case VCAM_EV_CLOSE:
        out.push_back("close");
        break;
      case VCAM_EV_IOCTL:
        out.push_back(request_name(e.request));
        break;
      case VCAM_EV_MMAP:
        out.push_back("mmap " + std::to_string(e.length));
        break;
      case VCAM_EV_MUNMAP:
        out.push_back("munmap " + std::to_string(e.length));
        break;
      case VCAM_EV_WAIT:
        out.push_back(e.result == -1 ? std::string("wait ") + strerrorname_np(e.error) : "wait");
        break;
      default:
        break;
    }
  }
  return out;
}

// Every test starts on a fresh camera (1280x960, no pacing) with messages
// captured, and must end with nothing open, mapped or registered and no
// raster buffer outstanding.
class VcaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcam_reset();
    vcam_set_rate(0);
    vcam_set_sensor(-1, 1280, 960);
    vcam_events_clear();
    outstanding_ = qpix_debug_outstanding();
    vcam_counts c{};
    vcam_get_counts(&c);
    released_before_ = c.released_by_close;
  }

  void TearDown() override {
    vcam_counts c{};
    vcam_get_counts(&c);
    EXPECT_EQ(c.open, 0) << "descriptors left open";
    EXPECT_EQ(c.mappings, 0) << "mappings left";
    EXPECT_EQ(vcam_registered(), 0) << "driver registrations left";
    EXPECT_EQ(c.released_by_close - released_before_, released_by_close_)
        << "registrations left for the close to release";
    EXPECT_EQ(qpix_debug_outstanding(), outstanding_) << "raster buffers outstanding";
  }

  framefeed_test::LogCapture log_;
  int outstanding_ = 0;
  int released_before_ = 0;
  int released_by_close_ = 0;  // what a test expects the close to release
};

}  // namespace loader_test
