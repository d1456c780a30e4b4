// Shared pieces of the YCbCr device tests, on the common camera fixture: the
// encoder's settings, the driver calls as these tests read them, byte helpers.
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
#include <vcam.h>

#include <brisel5/cam_ioctl.h>
#include <resolution_query.h>
#include "framefeed/loader.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace ycbcr_test {

using framefeed_test::events;
using framefeed_test::ioctls;
using framefeed_test::request_name;

// The driver calls of the event log in order, as short texts: requests with
// their by-value argument ("FREE_VMEM_BUFFER 7"; records without), mappings
// with their length ("mmap 596", "munmap 596"). Resolution queries are left
// out (asked_texts shows them), and so are opens, closes and waits.
inline std::vector<std::string> driver_calls() {
  return framefeed_test::driver_calls(
      {.descriptors = false, .values = true, .hidden = CAM_IOC_CHECK_RESOLUTION});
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

// A camera whose encoder's native size is 1920x1080, accepting no size until
// a test says which.
class YcbcrDevice : public framefeed_test::VcamTest {
 protected:
  void SetUp() override {
    VcamTest::SetUp();
    vcam_ycbcr_set_native(1920, 1080);
    vcam_ycbcr_clear_accepted();
  }

  // Accepts exactly one size, delivered as asked.
  static void accept_only(int w, int h) {
    vcam_ycbcr_clear_accepted();
    vcam_ycbcr_accept(w, h, w, h);
  }
};

inline std::string err_text(int err) { return std::strerror(err); }

}  // namespace ycbcr_test
