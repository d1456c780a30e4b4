// Driver calls that fail during set-up or teardown: set-up ends with no
// loader and nothing left behind; teardown goes on past the failure and
// leaves only what the failed give-back itself could not return.
#include <sys/mman.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "framefeed/loader.h"
#include "vcam_fixture.h"

namespace {

using framefeed_test::driver_calls;
using framefeed_test::events;
using FailingRequests = framefeed_test::VcamTest;
using Strings = std::vector<std::string>;

constexpr unsigned long kUnmapping = 0;  // stands for the nth munmap of a device mapping

struct FailingCall {
  const char *name;
  const char *device;
  const char *resolution;
  unsigned long request;  // fails once with EIO; kUnmapping: the nth munmap
  int nth;
  bool at_teardown;      // injected after a successful set-up
  const char *function;  // of the failure's message
  std::string message;
  Strings calls;      // driver calls from the injection on
  int left_mapped;    // mappings the failed give-back keeps
  int left_to_close;  // registrations the failed give-back leaves to the close
};

std::string err(int e) { return std::strerror(e); }

// Teardown calls of a 64 x 48 YCbCr loader.
const Strings kYcbcrTeardown = {"VIDSTREAM_DESTROY", "munmap " + std::to_string(64 * 48 * 2),
                                "FREE_VMEM_BUFFER",  "munmap 596",
                                "ENCODE_REMOVE",     "close"};
const std::string kVcaFrame = "munmap " + std::to_string(320 * 240 + 128);

// clang-format off
const FailingCall kRows[] = {
    {"capture parameters", "/dev/vca", "320x240", CAM_IOC_GET_PARAMS, 1, false,
     "init_vca_request", "Failed to get capture parameters: " + err(EIO),
     {"open /dev/cam0", "GET_PARAMS", "close"}, 0, 0},
    {"prescaler, copy mode", "/dev/vca", "300x200!", CAM_IOC_VCA_PRESCALER, 1, false,
     "init_vca_request", "Failed to set the prescaler: " + err(EIO),
     {"open /dev/cam0", "GET_PARAMS", "VCA_PRESCALER", "close"}, 0, 0},
    {"prescaler, pass-through mode", "/dev/vca", "300x200@!", CAM_IOC_VCA_PRESCALER, 1, false,
     "init_vca_request", "Failed to set the prescaler: " + err(EIO),
     {"open /dev/cam0", "GET_PARAMS", "VCA_PRESCALER", "close"}, 0, 0},
    {"VCA frame buffer unmapping", "/dev/vca", "320x240", kUnmapping, 1, true,
     "ldr_terminate_request_vca", "ioctl CAM_IOC_VCA_REMOVE failed " + err(EBUSY) + ", ret = -1",
     {kVcaFrame, "VCA_REMOVE", "close"}, 1, 1},
    {"VMEM buffer", "/dev/ycbcr0", "64x48", CAM_IOC_FREE_VMEM_BUFFER, 1, true,
     "ldr_terminate_request_ycbcr",
     "ioctl CAM_IOC_FREE_VMEM_BUFFER failed, " + err(EIO) + ", ret = -1",
     kYcbcrTeardown, 0, 1},
    {"encode request", "/dev/ycbcr0", "64x48", CAM_IOC_ENCODE_REMOVE, 1, true,
     "ldr_terminate_request_ycbcr",
     "ioctl CAM_IOC_ENCODE_REMOVE failed, " + err(EIO) + ", ret = -1",
     kYcbcrTeardown, 0, 1},
    // A buffer that is still mapped is not handed back; the close frees it.
    {"YCbCr frame buffer unmapping", "/dev/ycbcr0", "64x48", kUnmapping, 1, true,
     "ldr_terminate_request_ycbcr",
     "Failed to unmap the frame buffer: " + err(EIO) + "; its VMEM buffer stays with the driver",
     {"VIDSTREAM_DESTROY", "munmap " + std::to_string(64 * 48 * 2), "munmap 596", "ENCODE_REMOVE",
      "close"}, 1, 1},
    {"control block unmapping", "/dev/ycbcr0", "64x48", kUnmapping, 2, true,
     "ldr_terminate_request_ycbcr",
     "Failed to unmap the encode control block: " + err(EIO) +
         "; its encode request stays with the driver",
     {"VIDSTREAM_DESTROY", "munmap " + std::to_string(64 * 48 * 2), "FREE_VMEM_BUFFER",
      "munmap 596", "close"}, 1, 1},
};
// clang-format on

void inject(const FailingCall &row) {
  if (row.request == kUnmapping)
    vcam_fail_munmap(row.nth, EIO);
  else
    vcam_fail_ioctl(row.request, row.nth, EIO);
}

TEST_F(FailingRequests, LeaveOnlyWhatTheFailedGiveBackHolds) {
  vcam_ycbcr_clear_accepted();
  vcam_ycbcr_accept(64, 48, 64, 48);
  for (const FailingCall &row : kRows) {
    SCOPED_TRACE(row.name);
    log_.clear();
    vcam_counts before{};
    vcam_get_counts(&before);
    if (row.at_teardown) {
      ldr_loader *l = ldr_create(row.device, row.resolution, 0);
      ASSERT_NE(l, nullptr);
      vcam_events_clear();
      inject(row);
      ldr_delete(l);
    } else {
      vcam_events_clear();
      inject(row);
      EXPECT_EQ(ldr_create(row.device, row.resolution, 0), nullptr);
      EXPECT_TRUE(log_.has(-2, "ldr_create", std::string("Failed to init device ") + row.device));
    }
    EXPECT_TRUE(log_.has(-2, row.function, row.message));
    EXPECT_EQ(driver_calls(), row.calls);

    vcam_counts after{};
    vcam_get_counts(&after);
    EXPECT_EQ(after.open, 0);
    EXPECT_EQ(after.mappings, row.left_mapped);
    EXPECT_EQ(vcam_registered(), 0);
    EXPECT_EQ(after.released_by_close - before.released_by_close, row.left_to_close);
    released_by_close_ += row.left_to_close;
    // Unmap by hand what a failed unmapping kept.
    for (const vcam_event &e : events())
      if (e.kind == VCAM_EV_MUNMAP && e.result != 0)
        munmap(reinterpret_cast<void *>(e.addr), e.length);
  }
}

}  // namespace
