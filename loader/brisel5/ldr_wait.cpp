// Timed loads: ldr_load_timeout runs the specified load with the loader's
// wait switched to a deadline and a wake descriptor, and ldr_wake posts to
// that descriptor. The plain ldr_load never looks at either.
//
// The wake descriptor is an eventfd, created with the loader (close-on-exec,
// non-blocking) and closed by ldr_delete. It is only ever written by ldr_wake,
// read by the loading thread and waited on beside the device in select; it
// never reaches an ioctl or a mapping. A counter, not a queue: any number of
// wakes before a load read back as one.
#include "ldr_wait.h"

#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "ldr_brisel5.h"

namespace {

constexpr int64_t kNsPerSec = 1000000000;

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNsPerSec + now.tv_nsec;
}

// Takes a posted wake; false when none was posted.
bool take_wake(ldr_wait &w) {
  if (!w.wake_ready) return false;
  uint64_t posted = 0;
  const int saved = errno;
  const ssize_t r = read(w.wake_fd, &posted, sizeof posted);
  errno = saved;
  return r == static_cast<ssize_t>(sizeof posted) && posted != 0;
}

// Time left until the deadline, rounded up to whole microseconds so that the
// wait never ends before it.
timeval time_left(int64_t deadline_ns) {
  int64_t rest = deadline_ns - monotonic_ns();
  if (rest < 0) rest = 0;
  const int64_t usec = (rest + 999) / 1000;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(usec / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(usec % 1000000);
  return tv;
}

bool end_wait(ldr_wait &w, int why) {
  w.ended = why;
  errno = why;
  return false;
}

}  // namespace

bool ldr_wait_open(ldr_loader *loader) {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return false;
  loader->wait.wake_fd = fd;
  loader->wait.wake_ready = 1;
  return true;
}

void ldr_wait_close(ldr_loader *loader) {
  if (!loader->wait.wake_ready) return;
  (void)close(loader->wait.wake_fd);
  loader->wait.wake_ready = 0;
  loader->wait.wake_fd = -1;
}

bool ldr_wait_timed(ldr_loader *loader, int fd) {
  ldr_wait &w = loader->wait;
  w.ended = 0;
  const int wake = w.wake_ready ? w.wake_fd : -1;
  if (fd < 0 || fd >= FD_SETSIZE || wake >= FD_SETSIZE) {
    errno = EBADF;
    return false;
  }
  const int count = (fd > wake ? fd : wake) + 1;
  for (;;) {
    timeval left{};
    timeval *limit = nullptr;
    if (w.deadline_ns >= 0) {
      left = time_left(w.deadline_ns);
      limit = &left;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    if (wake >= 0) FD_SET(wake, &readable);
    const int r = select(count, &readable, nullptr, nullptr, limit);
    if (r < 0) {
      if (errno == EINTR) continue;  // resumed with the time left
      return false;
    }
    if (r > 0 && FD_ISSET(fd, &readable)) return true;
    if (r > 0 && wake >= 0 && FD_ISSET(wake, &readable) && take_wake(w))
      return end_wait(w, ECANCELED);
    if (limit && monotonic_ns() >= w.deadline_ns) return end_wait(w, ETIMEDOUT);
  }
}

bool ldr_wait_frame(ldr_loader *loader, int fd) {
  if (loader->wait.timed) return ldr_wait_timed(loader, fd);
  if (fd < 0 || fd >= FD_SETSIZE) {
    errno = EBADF;
    return false;
  }
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    if (select(fd + 1, &readable, nullptr, nullptr, nullptr) != -1) return true;
    if (errno != EINTR) return false;
  }
}

bool ldr_wait_ended(const ldr_loader *loader) {
  const ldr_wait &w = loader->wait;
  return w.timed && (w.ended == ETIMEDOUT || w.ended == ECANCELED);
}

extern "C" {

int ldr_load_timeout(ldr_loader *loader, ldr_image *image, int timeout_ms) {
  if (!loader || !image) {
    errno = EINVAL;
    return 0;
  }
  ldr_wait &w = loader->wait;
  // A wake posted before the load ends it before any request is made.
  if (take_wake(w)) {
    errno = ECANCELED;
    return 0;
  }
  w.deadline_ns = timeout_ms < 0 ? -1 : monotonic_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
  w.ended = 0;
  w.timed = 1;
  const int caller_errno = errno;
  errno = 0;
  const int loaded = ldr_load(loader, image);
  const int err = errno;
  w.timed = 0;
  if (loaded) {
    errno = caller_errno;  // a success leaves errno as it was
    return 1;
  }
  // A failure that set no errno of its own (a refused image, a missing
  // mapping) still tells the caller that it was neither time-out nor wake.
  errno = w.ended != 0 ? w.ended : err != 0 ? err : EIO;
  return 0;
}

int ldr_wake(ldr_loader *loader) {
  // Async-signal-safe: one write(2), and errno as the interrupted code left it.
  if (!loader || !loader->wait.wake_ready) return 0;
  const int saved = errno;
  const uint64_t one = 1;
  const ssize_t r = write(loader->wait.wake_fd, &one, sizeof one);
  // EAGAIN: the counter is full, so a wake is posted already.
  const bool posted = r == static_cast<ssize_t>(sizeof one) || (r < 0 && errno == EAGAIN);
  errno = saved;
  return posted ? 1 : 0;
}

}  // extern "C"
