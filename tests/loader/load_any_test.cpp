// One wait for several loaders: every frame of each loader once and in
// order at different camera rates, mixed back ends and modes, a stalled
// loader, wakes, a failing loader, the argument checks, and descriptors
// beyond select's limit.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "framefeed/loader.h"
#include "ldr_log.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace {

using LoadAny = framefeed_test::VcamTest;

using framefeed_test::monotonic_ms;
using framefeed_test::run_camera;

struct Source {
  const char *device;
  const char *resolution;
  unsigned colour;
  int slot;    // the camera's device number for vcam_stall and vcam_set_device_rate
  double fps;  // its own rate in the rate test
};

// Camera 0 copy, camera 1 pass-through, the encoder in colour, camera 2 with
// the prescaler: every back end and mode.
const Source kSources[] = {
    {"/dev/vca", "160x120", 0, 0, 100},
    {"/dev/vca_camera_01", "160x120@", 0, 1, 10},
    {"/dev/ycbcr", "320x240", 1, VCAM_ENCODER, 25},
    {"/dev/vca_camera_02", "100x75!", 0, 2, 60},
};

class Loaders {
 public:
  explicit Loaders(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const Source &s = kSources[i];
      list.push_back(ldr_create(s.device, s.resolution, s.colour));
    }
  }
  ~Loaders() {
    for (ldr_loader *l : list) ldr_delete(l);
  }
  bool ok() const { return std::find(list.begin(), list.end(), nullptr) == list.end(); }
  int count() const { return static_cast<int>(list.size()); }
  int load(std::vector<ldr_image> &img, int timeout_ms) {
    img.assign(list.size(), ldr_image{});
    return ldr_load_any(list.data(), count(), img.data(), timeout_ms);
  }
  void release(std::vector<ldr_image> &img) {
    for (size_t i = 0; i < list.size(); ++i)
      for (uint8_t *&plane : img[i].data)
        if (plane) {
          EXPECT_EQ(ldr_image_release(list[i], plane), 1);
          plane = nullptr;
        }
  }
  std::vector<ldr_loader *> list;
};

int delivered(const std::vector<ldr_image> &img) {
  return static_cast<int>(std::count_if(img.begin(), img.end(),
                                        [](const ldr_image &i) { return i.data[0] != nullptr; }));
}

// Frames the camera wrote, per device descriptor.
std::map<int, int> frames_written() {
  std::map<int, int> n;
  for (const vcam_event &e : framefeed_test::events())
    if (e.kind == VCAM_EV_FRAME) ++n[e.fd];
  return n;
}

class AtRates : public LoadAny, public ::testing::WithParamInterface<int> {};

// Each camera at its own rate: the fast ones are not held to the slow ones,
// and every frame the camera wrote reaches its loader once, in order.
TEST_P(AtRates, EveryFrameOnceAndInOrder) {
  const int n = GetParam();
  Loaders ls(n);
  ASSERT_TRUE(ls.ok());
  for (int i = 0; i < n; ++i) vcam_set_device_rate(kSources[i].slot, kSources[i].fps);
  vcam_events_clear();
  std::vector<std::vector<uint64_t>> stamps(n);
  std::vector<ldr_image> img;
  // Until the slowest camera (10 frames/s) has delivered 6 frames.
  while (static_cast<int>(stamps[1].size()) < 6) {
    const int got = ls.load(img, 5000);
    ASSERT_GT(got, 0) << strerror(errno);
    EXPECT_EQ(got, delivered(img));
    for (int i = 0; i < n; ++i) {
      if (!img[i].data[0]) {
        EXPECT_EQ(img[i].aux_b, 0u);
        continue;
      }
      EXPECT_EQ(img[i].aux_a, 1u);
      EXPECT_EQ(img[i].data[1] != nullptr, kSources[i].colour != 0);
      stamps[i].push_back(img[i].timestamp);
    }
    ls.release(img);
  }
  const std::map<int, int> written = frames_written();
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(std::is_sorted(stamps[i].begin(), stamps[i].end()));
    EXPECT_EQ(std::adjacent_find(stamps[i].begin(), stamps[i].end()), stamps[i].end());
    const auto it = written.find(ls.list[i]->fd);
    EXPECT_EQ(it == written.end() ? 0 : it->second, static_cast<int>(stamps[i].size()))
        << kSources[i].device;
  }
  // Camera 0 runs at 100 frames/s, camera 1 at 10: only a call that waited
  // for both, or loads of over 100 ms each, would even the counts out.
  EXPECT_GT(stamps[0].size(), stamps[1].size());
}

INSTANTIATE_TEST_SUITE_P(Loaders, AtRates, ::testing::Values(2, 4));

// A stalled loader holds up nobody; the call times out only when all are
// silent; the stalled loader's request stays armed and is not made again.
TEST_F(LoadAny, StalledLoaderDoesNotHoldUpTheOthers) {
  Loaders ls(3);
  ASSERT_TRUE(ls.ok());
  vcam_stall(VCAM_ENCODER, 0);
  vcam_events_clear();
  std::vector<ldr_image> img;
  for (int round = 0; round < 3; ++round) {
    const int64_t start = monotonic_ms();
    ASSERT_EQ(ls.load(img, 20000), 2);
    EXPECT_LT(monotonic_ms() - start, 10000);
    EXPECT_EQ(img[2].data[0], nullptr);
    EXPECT_EQ(img[2].aux_b, 0u);
    ls.release(img);
  }
  EXPECT_EQ(framefeed_test::ioctls(CAM_IOC_ENCODE_READ).size(), 1u);

  vcam_stall(VCAM_ALL_DEVICES, 0);
  for (int limit : {0, 40}) {
    const int64_t start = monotonic_ms();
    errno = 0;
    EXPECT_EQ(ls.load(img, limit), 0);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(monotonic_ms() - start, limit);
    EXPECT_EQ(delivered(img), 0);
  }
  // Nothing was asked of the driver again, nothing failed.
  EXPECT_EQ(framefeed_test::ioctls(CAM_IOC_ENCODE_READ).size(), 1u);
  EXPECT_EQ(framefeed_test::ioctls(CAM_IOC_VCA_ADD).size(), 4u);  // 3 frames, 1 armed
  for (const auto &m : log_.messages()) EXPECT_GT(m.level, LDR_LOG_ERROR) << m.text;

  // The armed requests bring their frames to any kind of load.
  run_camera();
  ldr_image one{};
  ASSERT_EQ(ldr_load(ls.list[2], &one), 1);
  for (uint8_t *plane : one.data) EXPECT_EQ(ldr_image_release(ls.list[2], plane), 1);
  ASSERT_EQ(ls.load(img, 5000), 3);
  ls.release(img);
  EXPECT_EQ(framefeed_test::ioctls(CAM_IOC_ENCODE_READ).size(), 2u);
}

// Wakes before the call end it before any request, on any loader, and end
// one call only however many were posted.
TEST_F(LoadAny, WakesEndOneCall) {
  Loaders ls(2);
  ASSERT_TRUE(ls.ok());
  std::vector<ldr_image> img;
  for (int target : {0, 1}) {
    EXPECT_EQ(ldr_wake(ls.list[target]), 1);
    EXPECT_EQ(ldr_wake(ls.list[1 - target]), 1);
    EXPECT_EQ(ldr_wake(ls.list[target]), 1);
    vcam_events_clear();
    errno = 0;
    EXPECT_EQ(ls.load(img, 5000), 0);
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_EQ(vcam_event_count(), 0u);
    ASSERT_EQ(ls.load(img, 5000), 2);
    ls.release(img);
  }
}

// A failure of one loader is logged as its load logs it and reported in its
// descriptor; the other loaders' frames are delivered all the same. Alone,
// the failure is the call's errno.
TEST_F(LoadAny, FailingLoaderIsReportedAndTheOthersDeliver) {
  struct Fault {
    const char *name;
    void (*inject)();
    int loader;  // of kSources
    const char *function, *text;
  };
  const Fault faults[] = {
      {"EncoderRead", [] { vcam_fail_ioctl(CAM_IOC_ENCODE_READ, 1, EIO); }, 2, "ldr_decode_ycbcr",
       "Failed to read image data: Input/output error"},
      {"PassThroughMapping", [] { vcam_fail_mmap(1, ENOMEM); }, 1, "decode_vca_vmem",
       "mmap failed. Cannot allocate memory"},
  };
  for (const Fault &f : faults) {
    SCOPED_TRACE(f.name);
    Loaders ls(3);
    ASSERT_TRUE(ls.ok());
    log_.clear();
    f.inject();
    std::vector<ldr_image> img;
    errno = EDOM;
    ASSERT_EQ(ls.load(img, 5000), 2);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(img[f.loader].data[0], nullptr);
    EXPECT_EQ(img[f.loader].aux_a, 0u);
    EXPECT_NE(img[f.loader].aux_b, 0u);
    EXPECT_TRUE(log_.has(LDR_LOG_ERROR, f.function, f.text));
    ls.release(img);

    f.inject();
    ldr_loader *alone = ls.list[f.loader];
    ldr_image one{};
    errno = 0;
    EXPECT_EQ(ldr_load_any(&alone, 1, &one, 5000), 0);
    EXPECT_EQ(errno, static_cast<int>(one.aux_b));
    EXPECT_TRUE(errno == EIO || errno == ENOMEM) << errno;
    ASSERT_EQ(ls.load(img, 5000), 3);  // the next call starts afresh
    ls.release(img);
  }
}

TEST_F(LoadAny, RefusesBadArgumentsAndDuplicates) {
  Loaders ls(2);
  ASSERT_TRUE(ls.ok());
  ldr_image img[3] = {};
  img[0].width = 7;
  ldr_loader *null_in[2] = {ls.list[0], nullptr};
  ldr_loader *twice[3] = {ls.list[0], ls.list[1], ls.list[0]};
  struct Case {
    ldr_loader *const *loaders;
    int count;
    ldr_image *images;
  };
  const Case cases[] = {{nullptr, 1, img},         {ls.list.data(), 0, img},
                        {ls.list.data(), -1, img}, {ls.list.data(), 2, nullptr},
                        {null_in, 2, img},         {twice, 3, img}};
  vcam_events_clear();
  for (const Case &c : cases) {
    errno = 0;
    EXPECT_EQ(ldr_load_any(c.loaders, c.count, c.images, 10), 0);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(img[0].width, 7);  // untouched
  EXPECT_EQ(vcam_event_count(), 0u);
  EXPECT_TRUE(log_.has(LDR_LOG_ERROR, "ldr_load_any",
                       "Loader 2 is loader 0 again: each loader may be listed once"));
  EXPECT_EQ(log_.from("ldr_load_any").size(), 1u);
}

// A descriptor at or above FD_SETSIZE, which select cannot wait for, is
// waited for in the one poll.
TEST_F(LoadAny, DeviceAboveTheSelectLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max < FD_SETSIZE + 64)
    GTEST_SKIP() << "descriptor limit " << before.rlim_max;
  rlimit raised = before;
  raised.rlim_cur = FD_SETSIZE + 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  std::vector<int> taken;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
    taken.push_back(fd);
    if (fd >= FD_SETSIZE - 1) break;
  }
  ldr_loader *high = ldr_create("/dev/vca", "160x120", 0);
  for (int fd : taken) close(fd);
  ASSERT_NE(high, nullptr);
  EXPECT_GE(high->fd, FD_SETSIZE);
  ldr_image img{};
  EXPECT_EQ(ldr_load_any(&high, 1, &img, 5000), 1);
  EXPECT_EQ(ldr_image_release(high, img.data[0]), 1);
  ldr_delete(high);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace
