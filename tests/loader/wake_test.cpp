// Timed loads ended from elsewhere: a wake from another thread and from a
// signal handler, and a storm of signals that must neither end the wait
// early nor keep it going much past its deadline.
#include <pthread.h>
#include <signal.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "signal_storm.h"
#include "vcam_fixture.h"

namespace {

using Wake = framefeed_test::VcamTest;

using framefeed_test::monotonic_ms;
using framefeed_test::run_camera;
using framefeed_test::silence_camera;

// Installs a handler for one signal (no SA_RESTART) and puts the old one
// back at the end.
class Handler {
 public:
  Handler(int sig, void (*fn)(int)) : sig_(sig) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sigaction(sig_, &sa, &old_);
  }
  ~Handler() { sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_ {};
};

std::atomic<ldr_loader *> g_loader{nullptr};
void wake_loader(int) { ldr_wake(g_loader.load()); }

// A loader that has delivered one frame and now waits on a silent camera.
ldr_loader *silent_loader(const char *device, const char *resolution, uint64_t *first_stamp) {
  ldr_loader *l = ldr_create(device, resolution, 0);
  if (!l) return nullptr;
  ldr_image img{};
  if (ldr_load(l, &img) != 1) {
    ldr_delete(l);
    return nullptr;
  }
  *first_stamp = img.timestamp;
  ldr_image_release(l, img.data[0]);
  silence_camera();
  return l;
}

class WakeFromThread : public framefeed_test::VcamTest,
                       public ::testing::WithParamInterface<std::pair<const char *, const char *>> {
};

TEST_P(WakeFromThread, EndsALongTimedLoad) {
  uint64_t first = 0;
  ldr_loader *l = silent_loader(GetParam().first, GetParam().second, &first);
  ASSERT_NE(l, nullptr);
  log_.clear();
  std::thread waker([l] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ldr_wake(l), 1);
  });
  ldr_image img{};
  const int64_t start = monotonic_ms();
  errno = 0;
  EXPECT_EQ(ldr_load_timeout(l, &img, 20000), 0);
  EXPECT_EQ(errno, ECANCELED);
  EXPECT_LT(monotonic_ms() - start, 15000);
  waker.join();
  EXPECT_TRUE(log_.messages().empty());

  run_camera();
  ASSERT_EQ(ldr_load_timeout(l, &img, 5000), 1);
  EXPECT_GT(img.timestamp, first);
  EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);
  ldr_delete(l);
}

std::string mode_name(const ::testing::TestParamInfo<WakeFromThread::ParamType> &info) {
  const char *const names[] = {"VcaCopy", "VcaPassThrough", "Ycbcr"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Modes, WakeFromThread,
                         ::testing::Values(std::pair{"/dev/vca", "320x240"},
                                           std::pair{"/dev/vca", "320x240@"},
                                           std::pair{"/dev/ycbcr", "320x240"}),
                         mode_name);

// The handler's wake ends a wait without limit on the signalled thread.
TEST_F(Wake, WakeFromSignalHandlerEndsAnEndlessWait) {
  uint64_t first = 0;
  ldr_loader *l = silent_loader("/dev/vca", "320x240", &first);
  ASSERT_NE(l, nullptr);
  g_loader = l;
  Handler handler(SIGUSR1, wake_loader);
  const pthread_t loading = pthread_self();
  std::thread signaller([loading] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(loading, SIGUSR1);
  });
  ldr_image img{};
  errno = 0;
  EXPECT_EQ(ldr_load_timeout(l, &img, -1), 0);
  EXPECT_EQ(errno, ECANCELED);
  signaller.join();
  g_loader = nullptr;
  ldr_delete(l);
}

// Signals every millisecond: each resumes the wait with the time left.
TEST_F(Wake, SignalStormEndsTheWaitAtItsDeadline) {
  constexpr int kLimit = 300;
  uint64_t first = 0;
  ldr_loader *l = silent_loader("/dev/vca", "320x240@", &first);
  ASSERT_NE(l, nullptr);
  framefeed_test::expect_deadline_under_signal_storm(kLimit, [&] {
    ldr_image img{};
    return ldr_load_timeout(l, &img, kLimit);
  });
  ldr_delete(l);
}

}  // namespace
