// Teardown of YCbCr loaders: the fixed order, and each failure's message
// and result.
#include "ycbcr_test_support.h"

#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace ycbcr_test;

namespace {

class YcbcrTeardown : public YcbcrDevice {
 protected:
  void SetUp() override {
    YcbcrDevice::SetUp();
    accept_only(100, 50);
    loader_ = fresh_record();
    ASSERT_EQ(ldr_init_ycbcr_device(loader_.get(), "/dev/ycbcr0", "100x50", 1), 1);
    vcam_events_clear();
    log_.clear();
  }

  // The full sequence for the set-up loader, as driver_calls shows it.
  std::vector<std::string> full_sequence() const {
    return {"VIDSTREAM_DESTROY", "munmap " + std::to_string(kLength),
            "FREE_VMEM_BUFFER " + std::to_string(loader_->vmem_handle), "munmap 596",
            "ENCODE_REMOVE " + std::to_string(loader_->request_handle)};
  }

  // Tears down and closes as ldr_delete does, keeping the record to look at.
  int teardown() {
    const int r = ldr_terminate_request_ycbcr(loader_.get());
    calls_ = driver_calls();
    return r;
  }
  void close_and_free() {
    close(loader_->fd);
    std::free(loader_.release());
  }

  static constexpr uint32_t kLength = 112 * 64 * 2;
  LoaderPtr loader_;
  std::vector<std::string> calls_;
};

}  // namespace

TEST_F(YcbcrTeardown, FixedOrder) {
  const void *frame = loader_->frame_map;
  const void *control = loader_->request_map;
  ASSERT_EQ(teardown(), 1);
  EXPECT_EQ(calls_, full_sequence());
  std::vector<uintptr_t> unmapped;
  for (const vcam_event &e : events())
    if (e.kind == VCAM_EV_MUNMAP) unmapped.push_back(e.addr);
  EXPECT_EQ(unmapped, (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(frame),
                                              reinterpret_cast<uintptr_t>(control)}));
  EXPECT_TRUE(log_.messages().empty());
  close_and_free();
}

TEST_F(YcbcrTeardown, DestroyFailureGoesOn) {
  vcam_fail_ioctl(CAM_IOC_VIDSTREAM_DESTROY, 1, EIO);
  EXPECT_EQ(teardown(), 1);
  EXPECT_EQ(calls_, full_sequence());
  ASSERT_EQ(log_.messages().size(), 1u);
  EXPECT_TRUE(log_.has(-2, "ldr_terminate_request_ycbcr",
                       "ioctl CAM_IOC_VIDSTREAM_DESTROY failed, " + err_text(EIO)));
  // The stream the driver kept is destroyed by hand.
  vcam_counts c;
  vcam_get_counts(&c);
  EXPECT_EQ(c.streams, 1);
  EXPECT_EQ(c.mappings, 0);
  ioctl(loader_->fd, CAM_IOC_VIDSTREAM_DESTROY);
  close_and_free();
}

// Freeing the VMEM buffer fails: the teardown goes on and gives back the
// control block and the encode request; only the VMEM buffer stays with the
// driver.
TEST_F(YcbcrTeardown, FreeVmemFailureGoesOn) {
  vcam_fail_ioctl(CAM_IOC_FREE_VMEM_BUFFER, 1, EINVAL);
  EXPECT_EQ(teardown(), 0);
  EXPECT_EQ(calls_, full_sequence());
  ASSERT_EQ(log_.messages().size(), 1u);
  EXPECT_TRUE(
      log_.has(-2, "ldr_terminate_request_ycbcr",
               "ioctl CAM_IOC_FREE_VMEM_BUFFER failed, " + err_text(EINVAL) + ", ret = -1"));
  vcam_counts c;
  vcam_get_counts(&c);
  EXPECT_EQ(c.mappings, 0);
  EXPECT_EQ(c.encode_requests, 0);
  EXPECT_EQ(c.vmem_buffers, 1);
  ioctl(loader_->fd, CAM_IOC_FREE_VMEM_BUFFER, static_cast<unsigned long>(loader_->vmem_handle));
  close_and_free();
}

TEST_F(YcbcrTeardown, EncodeRemoveFailure) {
  vcam_fail_ioctl(CAM_IOC_ENCODE_REMOVE, 1, EINVAL);
  EXPECT_EQ(teardown(), 0);
  EXPECT_EQ(calls_, full_sequence());
  ASSERT_EQ(log_.messages().size(), 1u);
  EXPECT_TRUE(log_.has(-2, "ldr_terminate_request_ycbcr",
                       "ioctl CAM_IOC_ENCODE_REMOVE failed, " + err_text(EINVAL) + ", ret = -1"));
  vcam_counts c;
  vcam_get_counts(&c);
  EXPECT_EQ(c.mappings, 0);
  EXPECT_EQ(vcam_registered(), 1);
  ioctl(loader_->fd, CAM_IOC_ENCODE_REMOVE, static_cast<unsigned long>(loader_->request_handle));
  close_and_free();
}

// ldr_delete on a working loader: teardown, then the close, with nothing
// left for the close to release; copied planes outlive the loader.
TEST_F(YcbcrTeardown, DeleteAfterLoads) {
  ldr_image first{}, second{};
  ASSERT_EQ(ldr_load(loader_.get(), &first), 1);
  ASSERT_EQ(ldr_load(loader_.get(), &second), 1);
  vcam_events_clear();
  loader_.reset();
  std::vector<vcam_event> closes;
  for (const vcam_event &e : events())
    if (e.kind == VCAM_EV_CLOSE) closes.push_back(e);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].leftover, 0);
  EXPECT_EQ(qpix_debug_outstanding(), outstanding_ + 6);
  release_planes(first);
  release_planes(second);
}

// The frame buffer cannot be unmapped: its VMEM buffer is not handed back
// while mapped, the other steps go on, and the result tells of the failure.
TEST_F(YcbcrTeardown, FailedFrameUnmappingKeepsTheVmemBuffer) {
  void *frame = loader_->frame_map;
  vcam_fail_munmap(1, EIO);
  EXPECT_EQ(teardown(), 0);
  EXPECT_EQ(calls_, (std::vector<std::string>{
                        "VIDSTREAM_DESTROY", "munmap " + std::to_string(kLength), "munmap 596",
                        "ENCODE_REMOVE " + std::to_string(loader_->request_handle)}));
  ASSERT_EQ(log_.messages().size(), 1u);
  EXPECT_TRUE(log_.has(-2, "ldr_terminate_request_ycbcr",
                       "Failed to unmap the frame buffer: " + err_text(EIO) +
                           "; its VMEM buffer stays with the driver"));
  vcam_counts c;
  vcam_get_counts(&c);
  EXPECT_EQ(c.mappings, 1);
  EXPECT_EQ(c.vmem_buffers, 1);
  EXPECT_EQ(c.streams, 0);
  EXPECT_EQ(c.encode_requests, 0);
  // What stays is given back by hand, in the order the driver needs.
  ASSERT_EQ(munmap(frame, kLength), 0);
  EXPECT_EQ(ioctl(loader_->fd, CAM_IOC_FREE_VMEM_BUFFER,
                  static_cast<unsigned long>(loader_->vmem_handle)),
            0);
  close_and_free();
}

// The control block cannot be unmapped: its encode request is not removed
// while mapped, everything before it is given back, and the result tells of
// the failure.
TEST_F(YcbcrTeardown, FailedControlUnmappingKeepsTheEncodeRequest) {
  void *control = loader_->request_map;
  vcam_fail_munmap(2, EIO);
  EXPECT_EQ(teardown(), 0);
  EXPECT_EQ(calls_, (std::vector<std::string>{
                        "VIDSTREAM_DESTROY", "munmap " + std::to_string(kLength),
                        "FREE_VMEM_BUFFER " + std::to_string(loader_->vmem_handle), "munmap 596"}));
  ASSERT_EQ(log_.messages().size(), 1u);
  EXPECT_TRUE(log_.has(-2, "ldr_terminate_request_ycbcr",
                       "Failed to unmap the encode control block: " + err_text(EIO) +
                           "; its encode request stays with the driver"));
  vcam_counts c;
  vcam_get_counts(&c);
  EXPECT_EQ(c.mappings, 1);
  EXPECT_EQ(c.vmem_buffers, 0);
  EXPECT_EQ(c.streams, 0);
  EXPECT_EQ(c.encode_requests, 1);
  ASSERT_EQ(munmap(control, 596), 0);
  EXPECT_EQ(ioctl(loader_->fd, CAM_IOC_ENCODE_REMOVE,
                  static_cast<unsigned long>(loader_->request_handle)),
            0);
  close_and_free();
}
