// Driver requests that fail during set-up or teardown: set-up ends with no
// loader and nothing left behind; teardown goes on past the failure and
// leaves only what the failed give-back itself could not return.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <qpix.h>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace {

using framefeed_test::driver_calls;
using VcaTest = framefeed_test::VcamTest;
using Strings = std::vector<std::string>;

struct FailingRequest {
  const char *name;
  const char *device;
  const char *resolution;
  unsigned long request;  // fails once with EIO
  bool at_teardown;       // injected after a successful set-up
  const char *function;   // of the failure's message
  std::string message;
  Strings calls;      // driver calls from the injection on
  int left_to_close;  // registrations the failed give-back leaves to the close
};

const std::string kEio = std::strerror(EIO);
// Frame buffer of a 64 x 48 YCbCr loader.
const std::string kYcbcrFrame = "munmap " + std::to_string(64 * 48 * 2);

const FailingRequest kRows[] = {
    {"capture parameters",
     "/dev/vca",
     "320x240",
     CAM_IOC_GET_PARAMS,
     false,
     "init_vca_request",
     "Failed to get capture parameters: " + kEio,
     {"open /dev/cam0", "GET_PARAMS", "close"},
     0},
    {"prescaler, copy mode",
     "/dev/vca",
     "300x200!",
     CAM_IOC_VCA_PRESCALER,
     false,
     "init_vca_request",
     "Failed to set the prescaler: " + kEio,
     {"open /dev/cam0", "GET_PARAMS", "VCA_PRESCALER", "close"},
     0},
    {"prescaler, pass-through mode",
     "/dev/vca",
     "300x200@!",
     CAM_IOC_VCA_PRESCALER,
     false,
     "init_vca_request",
     "Failed to set the prescaler: " + kEio,
     {"open /dev/cam0", "GET_PARAMS", "VCA_PRESCALER", "close"},
     0},
    {"VMEM buffer at teardown",
     "/dev/ycbcr0",
     "64x48",
     CAM_IOC_FREE_VMEM_BUFFER,
     true,
     "ldr_terminate_request_ycbcr",
     "ioctl CAM_IOC_FREE_VMEM_BUFFER failed, " + kEio + ", ret = -1",
     {"VIDSTREAM_DESTROY", kYcbcrFrame, "FREE_VMEM_BUFFER", "munmap 596", "ENCODE_REMOVE", "close"},
     1},
    {"encode request at teardown",
     "/dev/ycbcr0",
     "64x48",
     CAM_IOC_ENCODE_REMOVE,
     true,
     "ldr_terminate_request_ycbcr",
     "ioctl CAM_IOC_ENCODE_REMOVE failed, " + kEio + ", ret = -1",
     {"VIDSTREAM_DESTROY", kYcbcrFrame, "FREE_VMEM_BUFFER", "munmap 596", "ENCODE_REMOVE", "close"},
     1},
};

TEST_F(VcaTest, FailingRequestsLeaveOnlyWhatTheyHold) {
  vcam_ycbcr_clear_accepted();
  vcam_ycbcr_accept(64, 48, 64, 48);
  for (const FailingRequest &row : kRows) {
    SCOPED_TRACE(row.name);
    log_.clear();
    vcam_counts before{};
    vcam_get_counts(&before);
    ldr_loader *l = nullptr;
    if (row.at_teardown) {
      l = ldr_create(row.device, row.resolution, 0);
      ASSERT_NE(l, nullptr);
      vcam_events_clear();
      vcam_fail_ioctl(row.request, 1, EIO);
      ldr_delete(l);
    } else {
      vcam_events_clear();
      vcam_fail_ioctl(row.request, 1, EIO);
      EXPECT_EQ(ldr_create(row.device, row.resolution, 0), nullptr);
      EXPECT_TRUE(log_.has(-2, "ldr_create", std::string("Failed to init device ") + row.device));
    }
    EXPECT_TRUE(log_.has(-2, row.function, row.message));
    const Strings calls = driver_calls();
    EXPECT_EQ(calls, row.calls);

    vcam_counts after{};
    vcam_get_counts(&after);
    EXPECT_EQ(after.open, 0);
    EXPECT_EQ(after.mappings, 0);
    EXPECT_EQ(vcam_registered(), 0);
    EXPECT_EQ(after.released_by_close - before.released_by_close, row.left_to_close);
    released_by_close_ += row.left_to_close;
  }
}

}  // namespace
