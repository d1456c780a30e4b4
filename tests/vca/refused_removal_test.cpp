// A passed frame whose removal the driver refused keeps its address range
// until the driver lets it go, so that no later frame is mapped there and a
// retry of the release can never take a later frame for the refused one.
#include <sys/mman.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace {

using framefeed_test::driver_calls;
using RefusedRemoval = framefeed_test::VcamTest;
using Strings = std::vector<std::string>;

constexpr int kWidth = 80, kHeight = 60;  // "80x60@" on the 1280 x 960 sensor
constexpr size_t kMapping = kWidth * kHeight + 128;

// Whether nothing at all is mapped over the mapping of a passed frame.
bool range_free(const uint8_t *pixels) {
  void *at = const_cast<uint8_t *>(pixels - 128);
  void *r = mmap(at, kMapping, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (r == MAP_FAILED) return false;
  munmap(r, kMapping);
  return r == at;
}

std::vector<uint8_t> scene() {
  std::vector<uint8_t> bytes(kWidth * kHeight);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
  return bytes;
}

TEST_F(RefusedRemoval, LaterFrameNeverTakesTheRefusedFramesAddress) {
  vcam_set_sensor(-1, 1280, 960);
  vcam_set_address_reuse(1);
  const std::vector<uint8_t> bytes = scene();
  vcam_set_scene_bytes(bytes.data(), bytes.size());
  ldr_loader *l = ldr_create("/dev/vca", "80x60@", 0);
  ASSERT_NE(l, nullptr);

  // The driver does hand a freed address to the next mapping.
  ldr_image first{}, a{}, b{};
  ASSERT_EQ(ldr_load(l, &first), 1);
  ASSERT_EQ(ldr_image_release(l, first.data[0]), 1);
  ASSERT_EQ(ldr_load(l, &a), 1);
  EXPECT_EQ(a.data[0], first.data[0]);

  vcam_fail_ioctl(CAM_IOC_VCA_REMOVE, 1, EIO);
  EXPECT_EQ(ldr_image_release(l, a.data[0]), 0);
  ASSERT_EQ(ldr_load(l, &b), 1);
  if (b.data[0] == a.data[0]) {
    ADD_FAILURE() << "the later frame was mapped over the refused one";
    // Each release now finds the later frame first, then the refused one.
    while (l->vmem_count > 0 && ldr_image_release(l, a.data[0]) == 1) {}
    ldr_delete(l);
    return;
  }

  // The retry asks the driver again and leaves the later frame alone.
  vcam_events_clear();
  EXPECT_EQ(ldr_image_release(l, a.data[0]), 1);
  EXPECT_EQ(driver_calls(), (Strings{"VCA_REMOVE"}));
  EXPECT_EQ(l->vmem_count, 1);
  EXPECT_EQ(std::memcmp(b.data[0], bytes.data(), bytes.size()), 0);
  EXPECT_EQ(ldr_image_release(l, b.data[0]), 1);
  ldr_delete(l);
}

// The reservation lasts through refused retries and goes with the accepted
// one, or with the teardown when no retry is accepted.
TEST_F(RefusedRemoval, ReservationLastsUntilTheDriverLetsGo) {
  vcam_set_sensor(-1, 1280, 960);
  ldr_loader *l = ldr_create("/dev/vca", "80x60@", 0);
  ASSERT_NE(l, nullptr);
  ldr_image a{}, b{};
  ASSERT_EQ(ldr_load(l, &a), 1);
  ASSERT_EQ(ldr_load(l, &b), 1);
  for (uint8_t *refused : {a.data[0], a.data[0], b.data[0]}) {
    vcam_fail_ioctl(CAM_IOC_VCA_REMOVE, 1, EIO);
    EXPECT_EQ(ldr_image_release(l, refused), 0);
    EXPECT_FALSE(range_free(refused));
  }
  EXPECT_EQ(ldr_image_release(l, a.data[0]), 1);
  EXPECT_TRUE(range_free(a.data[0]));

  // b is never given back: the teardown frees its range, the close its buffer.
  EXPECT_FALSE(range_free(b.data[0]));
  ldr_delete(l);
  EXPECT_TRUE(range_free(b.data[0]));
  released_by_close_ = 1;
}

}  // namespace
