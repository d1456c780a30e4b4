// Shared pieces of the YCbCr device tests: a fixture on the virtual camera
// that checks nothing is left open, mapped, registered or allocated after
// each test, event-log helpers and byte helpers.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <qpix.h>
#include <qpix_debug.h>
#include <vcam.h>

#include <brisel5/cam_ioctl.h>
#include <resolution_query.h>
#include "framefeed/loader.h"
#include "loader_record.h"
#include "log_capture.h"
#include "vcam_log.h"

namespace ycbcr_test {

using framefeed_test::events;
using framefeed_test::ioctls;
using framefeed_test::request_name;

// The driver calls of the event log in order, as short texts: requests with
// their by-value argument ("FREE_VMEM_BUFFER 7"; records without), mappings
// with their length ("mmap 596", "munmap 596").
inline std::vector<std::string> driver_calls() {
  std::vector<std::string> out;
  for (const vcam_event &e : events()) {
    switch (e.kind) {
      case VCAM_EV_IOCTL: {
        std::string s = request_name(e.request);
        if (e.record_size == 0 && e.request != CAM_IOC_VIDSTREAM_DESTROY)
          s += " " + std::to_string(e.arg);
        if (e.request != CAM_IOC_CHECK_RESOLUTION) out.push_back(s);
        break;
      }
      case VCAM_EV_MMAP:
        out.push_back("mmap " + std::to_string(e.length));
        break;
      case VCAM_EV_MUNMAP:
        out.push_back("munmap " + std::to_string(e.length));
        break;
      default:
        break;
    }
  }
  return out;
}

// The resolution texts the device was asked, in order.
inline std::vector<std::string> asked_texts() {
  std::vector<std::string> out;
  for (const vcam_event &e : ioctls(CAM_IOC_CHECK_RESOLUTION)) {
    cam_resolution_query q;
    std::memcpy(&q, e.record, sizeof q);
    q.text[sizeof q.text - 1] = '\0';
    out.emplace_back(q.text);
  }
  return out;
}

inline void put32(std::vector<uint8_t> &v, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) v[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline std::vector<uint8_t> bytes_at(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return std::vector<uint8_t>(b, b + n);
}

inline uint32_t round16(uint32_t x) { return (x + 15u) & ~15u; }

struct LoaderDeleter {
  void operator()(ldr_loader *l) const { ldr_delete(l); }
};
using LoaderPtr = std::unique_ptr<ldr_loader, LoaderDeleter>;

// A record as ldr_create hands it to the back end, before set-up.
inline LoaderPtr fresh_record() {
  return LoaderPtr(framefeed_test::fresh_record(LDR_DEVICE_YCBCR));
}

// Releases every plane a load put into the descriptor.
inline void release_planes(ldr_image &img) {
  for (uint8_t *&p : img.data) {
    if (p) ldr_image_release(nullptr, p);
    p = nullptr;
  }
}

class YcbcrDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    vcam_reset();
    vcam_set_rate(0);
    vcam_ycbcr_set_native(1920, 1080);
    vcam_ycbcr_clear_accepted();
    vcam_get_counts(&start_);
    ASSERT_EQ(start_.open, 0);
    ASSERT_EQ(start_.mappings, 0);
    ASSERT_EQ(vcam_registered(), 0);
    outstanding_ = qpix_debug_outstanding();
    vcam_events_clear();
  }

  // Nothing open, mapped, registered or left to a close; no pixel buffer
  // outstanding.
  void ExpectNothingHeld(const std::string &what = "") {
    vcam_counts c;
    vcam_get_counts(&c);
    EXPECT_EQ(c.open, 0) << what;
    EXPECT_EQ(c.mappings, 0) << what;
    EXPECT_EQ(vcam_registered(), 0) << what;
    EXPECT_EQ(c.released_by_close, start_.released_by_close) << what;
    EXPECT_EQ(qpix_debug_outstanding(), outstanding_) << what;
  }

  void TearDown() override { ExpectNothingHeld("after the test"); }

  // Accepts exactly one size, delivered as asked.
  static void accept_only(int w, int h) {
    vcam_ycbcr_clear_accepted();
    vcam_ycbcr_accept(w, h, w, h);
  }

  vcam_counts start_{};
  long outstanding_ = 0;
  framefeed_test::LogCapture log_;
};

inline std::string err_text(int err) { return std::strerror(err); }

}  // namespace ycbcr_test
