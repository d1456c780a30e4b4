// A storm of signals at a waiting thread: SIGUSR2 every millisecond, caught by
// a handler that does nothing (no SA_RESTART), so that every wait inside is
// interrupted again and again. The wait must end by its own deadline: neither
// early nor much late.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "vcam_fixture.h"

namespace framefeed_test {

inline void ignore_signal(int) {}

// Runs wait (a timed wait of limit_ms on a silent camera: 0 and ETIMEDOUT)
// under the storm and checks how it ended.
template <class Wait>
void expect_deadline_under_signal_storm(int limit_ms, Wait wait) {
  struct sigaction sa {};
  struct sigaction old {};
  sa.sa_handler = ignore_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR2, &sa, &old);
  std::atomic<bool> stop{false};
  const pthread_t waiting = pthread_self();
  std::thread storm([&] {
    while (!stop) {
      pthread_kill(waiting, SIGUSR2);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  vcam_events_clear();
  const int64_t start = monotonic_ms();
  errno = 0;
  const int loaded = wait();
  const int err = errno;
  const int64_t waited = monotonic_ms() - start;
  stop = true;
  storm.join();
  sigaction(SIGUSR2, &old, nullptr);
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(err, ETIMEDOUT);
  EXPECT_GE(waited, limit_ms);
  EXPECT_LT(waited, limit_ms + 5000);
  const auto calls = driver_calls();
  EXPECT_GE(std::count(calls.begin(), calls.end(), "wait EINTR"), 1) << "no signal came";
}

}  // namespace framefeed_test
