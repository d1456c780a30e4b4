// One wait for several loaders, ended from elsewhere: a wake from another
// thread on any of the loaders, and a storm of signals that must neither end
// the wait early nor keep it going much past its deadline.
#include <pthread.h>
#include <signal.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "framefeed/loader.h"
#include "ldr_log.h"
#include "signal_storm.h"
#include "vcam_fixture.h"

namespace {

using LoadAnyThreads = framefeed_test::VcamTest;

using framefeed_test::monotonic_ms;
using framefeed_test::run_camera;
using framefeed_test::silence_camera;

// A VCA copy loader, a pass-through one and an encoder one, all silent.
struct Silent {
  Silent() {
    list[0] = ldr_create("/dev/vca", "160x120", 0);
    list[1] = ldr_create("/dev/vca_camera_01", "160x120@", 0);
    list[2] = ldr_create("/dev/ycbcr", "320x240", 0);
    silence_camera();
  }
  ~Silent() {
    for (ldr_loader *l : list) ldr_delete(l);
  }
  bool ok() const { return list[0] && list[1] && list[2]; }
  ldr_loader *list[3] = {};
  ldr_image img[3] = {};
};

TEST_F(LoadAnyThreads, WakeFromAnotherThreadOnAnyLoader) {
  Silent s;
  ASSERT_TRUE(s.ok());
  for (int target = 0; target < 3; ++target) {
    std::thread waker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(ldr_wake(s.list[target]), 1);
    });
    const int64_t start = monotonic_ms();
    errno = 0;
    EXPECT_EQ(ldr_load_any(s.list, 3, s.img, 20000), 0);
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_LT(monotonic_ms() - start, 15000);
    waker.join();
  }
  // Taken: the next call times out.
  errno = 0;
  EXPECT_EQ(ldr_load_any(s.list, 3, s.img, 0), 0);
  EXPECT_EQ(errno, ETIMEDOUT);
  for (const auto &m : log_.messages()) EXPECT_GT(m.level, LDR_LOG_ERROR) << m.text;
  // Three armed requests, each made once, bring their frames.
  run_camera();
  int got = 0;
  while (got < 3) {
    const int n = ldr_load_any(s.list, 3, s.img, 5000);
    ASSERT_GT(n, 0);
    got += n;
    for (int i = 0; i < 3; ++i)
      for (uint8_t *plane : s.img[i].data)
        if (plane) {
          EXPECT_EQ(ldr_image_release(s.list[i], plane), 1);
        }
  }
  EXPECT_EQ(got, 3);
  EXPECT_EQ(framefeed_test::ioctls(CAM_IOC_ENCODE_READ).size(), 1u);
}

// Signals every millisecond: each resumes the one wait with the time left.
TEST_F(LoadAnyThreads, SignalStormEndsTheWaitAtItsDeadline) {
  constexpr int kLimit = 300;
  Silent s;
  ASSERT_TRUE(s.ok());
  framefeed_test::expect_deadline_under_signal_storm(
      kLimit, [&] { return ldr_load_any(s.list, 3, s.img, kLimit); });
}

}  // namespace
