// The virtual camera as a driver that lies: chosen capture sizes and
// resolution answers, control blocks rewritten after set-up, and the guard
// page behind each mapping that makes a read past its end fault at once.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <brisel5/cam_ioctl.h>
#include <resolution_query.h>
#include "vcam.h"
#include "vcam_client.h"
#include "vcam_fixture.h"

namespace {

using vcam_test::val;
using VcamLies = framefeed_test::VcamTest;

// Asked of the system at run time, since the page size differs between platforms.
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Asks the encoder device about a resolution text. The ioctl itself succeeds for a bad text too;
// the verdict is in the valid field of the answer.
cam_resolution_query check(int fd, const char *text) {
  cam_resolution_query q{};
  std::snprintf(q.text, sizeof q.text, "%s", text);
  EXPECT_EQ(ioctl(fd, CAM_IOC_CHECK_RESOLUTION, &q), 0);
  return q;
}

// The lies change what the driver answers, not what it does: the buffers keep their real size. A
// reset ends the lies while both descriptors stay open and usable.
TEST_F(VcamLies, AnswersAreTheChosenOnesUntilTheReset) {
  vcam_set_sensor(-1, 640, 480);
  // The product of these sides is 2^32 + 65536, so a size worked out in 32 bits would wrap to
  // 65536.
  vcam_lie_capture_size(1, 65536, 65537);
  vcam_lie_resolution(1, 2, 134217744);
  const int cam = open("/dev/cam2", O_RDWR);
  const int enc = open("/dev/ycbcr0", O_RDWR);
  ASSERT_GE(cam, 0);
  ASSERT_GE(enc, 0);

  cam_image_params p{};
  ASSERT_EQ(ioctl(cam, CAM_IOC_GET_PARAMS, &p), 0);
  EXPECT_EQ(p.width, 65536);
  EXPECT_EQ(p.height, 65537);
  // The buffers keep the sensor's size: a mapping one byte longer fails.
  cam_vca_request rq{};
  // The zeroed request means scale 0, so the buffer has the full 640x480 sensor size plus the
  // header.
  const int h = ioctl(cam, CAM_IOC_VCA_ADD, &rq);
  ASSERT_GT(h, 0);
  const size_t length = 640 * 480 + VCA_FRAME_HEADER_SIZE;
  EXPECT_EQ(mmap(nullptr, length + 1, PROT_READ, MAP_SHARED, cam, h), MAP_FAILED);
  EXPECT_EQ(errno, EINVAL);
  void *m = mmap(nullptr, length, PROT_READ, MAP_SHARED, cam, h);
  ASSERT_NE(m, MAP_FAILED);
  EXPECT_EQ(munmap(m, length), 0);
  EXPECT_EQ(ioctl(cam, CAM_IOC_VCA_REMOVE, val(static_cast<uint32_t>(h))), 0);

  const cam_resolution_query q = check(enc, "abc");
  EXPECT_EQ(q.valid, 1);
  EXPECT_EQ(q.width, 2);
  EXPECT_EQ(q.height, 134217744);
  cam_image_params set{};
  set.width = q.width;
  set.height = q.height;
  EXPECT_EQ(ioctl(enc, CAM_IOC_SET_PARAMS, &set), 0);  // taken unchecked

  vcam_reset();
  ASSERT_EQ(ioctl(cam, CAM_IOC_GET_PARAMS, &p), 0);
  EXPECT_EQ(p.width, 1280);  // the default sensor again
  EXPECT_EQ(check(enc, "abc").valid, 0);
  close(cam);
  close(enc);
}

// vcam_rewrite_control takes a byte offset into the control block and returns 0 when there is no
// block, 1 when one was rewritten and -1 for an offset it refuses.
TEST_F(VcamLies, ControlBlocksAreRewrittenInPlace) {
  const int fd = open("/dev/ycbcr0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(vcam_rewrite_control(552, 1), 0);  // no block yet
  cam_image_params p{};
  p.width = 64;
  p.height = 48;
  ASSERT_EQ(ioctl(fd, CAM_IOC_SET_PARAMS, &p), 0);
  cam_vidstream_request st{};
  st.word0 = 2;
  st.byte4 = 1;
  st.width = 64;
  st.height = 48;
  ASSERT_EQ(ioctl(fd, CAM_IOC_VIDSTREAM_CREATE, &st), 0);
  const int req = ioctl(fd, CAM_IOC_ENCODE_ADD, val(2));
  ASSERT_GT(req, 0);
  auto *cb = static_cast<cam_encode_request *>(
      mmap(nullptr, CAM_ENCODE_REQUEST_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, req));
  ASSERT_NE(cb, MAP_FAILED);

  EXPECT_EQ(vcam_rewrite_control(552, INT32_MAX), 1);
  // The change shows through the mapping made earlier, so a client sees the value change under it
  // without any call of its own.
  EXPECT_EQ(cb->buffer_length, INT32_MAX);
  EXPECT_EQ(vcam_rewrite_control(592, -1), 1);
  // Index 148 is byte 592, the last word the call accepts.
  EXPECT_EQ(reinterpret_cast<const int32_t *>(cb)[148], -1);
  // 2 is not a multiple of 4 and 596 lies just past the last word. 0xfffffffc is aligned, but
  // adding 4 wraps to 0 in 32 bits, so a bounds check written as a sum would let it through.
  for (uint32_t bad : {2u, 596u, 0xfffffffcu}) EXPECT_EQ(vcam_rewrite_control(bad, 0), -1) << bad;

  EXPECT_EQ(munmap(cb, CAM_ENCODE_REQUEST_SIZE), 0);
  EXPECT_EQ(ioctl(fd, CAM_IOC_ENCODE_REMOVE, val(static_cast<uint32_t>(req))), 0);
  EXPECT_EQ(ioctl(fd, CAM_IOC_VIDSTREAM_DESTROY, nullptr), 0);
  close(fd);
}

TEST_F(VcamLies, GuardPageFollowsAMappingAndGoesWithIt) {
  vcam_set_sensor(-1, 64, 48);
  vcam_set_guard_pages(1);
  const int fd = open("/dev/cam0", O_RDWR);
  ASSERT_GE(fd, 0);
  cam_vca_request rq{};
  const int h = ioctl(fd, CAM_IOC_VCA_ADD, &rq);
  ASSERT_GT(h, 0);
  const size_t length = 64 * 48 + VCA_FRAME_HEADER_SIZE;
  // Volatile keeps the compiler from dropping reads whose values are not used, such as the one
  // that has to fault.
  auto *m = static_cast<volatile uint8_t *>(
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, h));
  ASSERT_NE(m, MAP_FAILED);
  // Rounds up to whole pages: 64 * 48 + 128 is 3200 bytes, which takes one page of 4096. The guard
  // starts after that page, so a read between byte 3200 and the page's end does not fault.
  const size_t pages = (length + kPage - 1) / kPage * kPage;
  EXPECT_EQ(m[pages - 1], 0);  // the mapping's last page is whole
  // The faulting read runs in a child process, so the mapping here is still there for the steps
  // below.
  EXPECT_DEATH((void)m[pages], "");

  ASSERT_EQ(munmap(const_cast<uint8_t *>(m), length), 0);
  // The guard's range is free again.
  void *guard = const_cast<uint8_t *>(m) + pages;
  // MAP_FIXED_NOREPLACE fails if anything is still mapped at the address. Kernels that do not know
  // the flag may choose another place, hence the comparison with the guard's address.
  void *taken =
      mmap(guard, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  EXPECT_EQ(taken, guard);
  if (taken != MAP_FAILED) munmap(taken, kPage);
  EXPECT_EQ(ioctl(fd, CAM_IOC_VCA_REMOVE, val(static_cast<uint32_t>(h))), 0);
  close(fd);
}

}  // namespace
