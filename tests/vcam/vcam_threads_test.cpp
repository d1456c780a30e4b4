// The virtual camera's wait seen from two threads: it blocks until a frame
// is asked for, and a signal to the waiting thread interrupts it.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "vcam.h"
#include "vcam_client.h"
#include "vcam_fixture.h"

namespace {

using VcamThreads = framefeed_test::VcamTest;
using vcam_test::wait_readable;

void on_signal(int) {}

TEST_F(VcamThreads, WaitBlocksUntilAskedAndASignalInterruptsIt) {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  int fd = open("/dev/cam0", O_RDWR);
  ASSERT_GE(fd, 0);
  std::atomic<int> result{0}, err{0};
  std::atomic<bool> done{false};
  pthread_t waiter{};
  std::thread t([&] {
    waiter = pthread_self();
    int r = wait_readable(fd);  // nothing asked for: blocks
    err = errno;
    result = r;
    done = true;
  });
  while (vcam_event_count() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done);
  while (!done) {
    pthread_kill(t.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  t.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, EINTR);

  vcam_fail_select(1, EIO);
  EXPECT_EQ(wait_readable(fd), -1);
  EXPECT_EQ(errno, EIO);
  vcam_fail_select(1, EINTR);
  EXPECT_EQ(wait_readable(fd), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(close(fd), 0);
  sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
