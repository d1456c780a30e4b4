// The wait of every load, timed loads and their wake, and the watch
// descriptor for event loops. ldr_load_timeout runs the specified load with
// the loader's wait switched to a deadline and a wake descriptor, and
// ldr_wake posts to that descriptor. The plain ldr_load never looks at
// either.
//
// The wake descriptor is an eventfd, created with the loader (close-on-exec,
// non-blocking) and closed by ldr_delete. It is only ever written by ldr_wake,
// read by the loading thread and waited on beside the device; it never
// reaches an ioctl or a mapping. A counter, not a queue: any number of wakes
// before a load read back as one.
//
// The watch descriptor of ldr_wait_fd is an epoll set holding the device and
// the wake descriptor, made on the first ldr_wait_fd: it is readable exactly
// when one of them is, and nothing ever waits in it but the application.
// ldr_arm makes the next request for it without waiting: the loader's own
// load in the arming mode of ldr_load_any.
#include "ldr_wait.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "ldr_brisel5.h"
#include "ldr_log.h"

namespace {

constexpr int64_t kNsPerSec = 1000000000;

// Time left until the deadline, rounded up to whole microseconds so that the
// wait never ends before it.
timeval time_left(int64_t deadline_ns) {
  int64_t rest = deadline_ns - ldr_wait_now_ns();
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

// The wait of a timed load (see ldr_wait_frame).
bool wait_timed(ldr_loader *loader, int fd) {
  ldr_wait &w = loader->wait;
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
    if (r > 0 && wake >= 0 && FD_ISSET(wake, &readable) && ldr_wait_take_wake(loader))
      return end_wait(w, ECANCELED);
    if (limit && ldr_wait_now_ns() >= w.deadline_ns) return end_wait(w, ETIMEDOUT);
  }
}

// The specified wait of ldr_load: the device alone, no limit.
bool wait_plain(int fd) {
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

// The epoll set of ldr_wait_fd; false (errno set) when it cannot be made.
bool open_watch(ldr_loader *loader) {
  ldr_wait &w = loader->wait;
  if (loader->fd < 0 || !w.wake_ready) {
    errno = EBADF;
    return false;
  }
  const int set = epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) return false;
  for (const int fd : {static_cast<int>(loader->fd), static_cast<int>(w.wake_fd)}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(set, EPOLL_CTL_ADD, fd, &ev) != 0) {
      const int err = errno;
      (void)close(set);
      errno = err;
      return false;
    }
  }
  w.watch_fd = set;
  w.watch_ready = 1;
  return true;
}

}  // namespace

int64_t ldr_wait_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNsPerSec + now.tv_nsec;
}

bool ldr_wait_take_wake(ldr_loader *loader) {
  const ldr_wait &w = loader->wait;
  if (!w.wake_ready) return false;
  uint64_t posted = 0;
  const int saved = errno;
  const ssize_t r = read(w.wake_fd, &posted, sizeof posted);
  errno = saved;
  return r == static_cast<ssize_t>(sizeof posted) && posted != 0;
}

bool ldr_wait_open(ldr_loader *loader) {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return false;
  loader->wait.wake_fd = fd;
  loader->wait.wake_ready = 1;
  return true;
}

void ldr_wait_close(ldr_loader *loader) {
  ldr_wait &w = loader->wait;
  if (w.watch_ready) {
    (void)close(w.watch_fd);
    w.watch_ready = 0;
    w.watch_fd = -1;
  }
  if (!w.wake_ready) return;
  (void)close(w.wake_fd);
  w.wake_ready = 0;
  w.wake_fd = -1;
}

bool ldr_wait_frame(ldr_loader *loader, int fd) {
  ldr_wait &w = loader->wait;
  w.ended = 0;
  switch (w.mode) {
    case LDR_WAIT_TIMED:
      return wait_timed(loader, fd);
    case LDR_WAIT_ARM:
      if (fd < 0) {
        errno = EBADF;
        return false;
      }
      return end_wait(w, ETIMEDOUT);
    case LDR_WAIT_READY:
      if (w.ready_error == 0) return true;
      errno = w.ready_error;
      return false;
    default:
      return wait_plain(fd);
  }
}

int64_t ldr_wait_deadline_ns(int timeout_ms, int64_t *now_ns) {
  *now_ns = timeout_ms < 0 ? 0 : ldr_wait_now_ns();
  return timeout_ms < 0 ? -1 : *now_ns + static_cast<int64_t>(timeout_ms) * 1000000;
}

int ldr_wait_load(ldr_loader *loader, ldr_image *image, ldr_wait_mode mode, int ready_error,
                  int *why) {
  ldr_wait &w = loader->wait;
  w.mode = static_cast<uint8_t>(mode);
  w.ready_error = ready_error;
  w.ended = 0;
  errno = 0;
  const int loaded = ldr_load(loader, image);
  const int err = errno;
  *why = loaded ? 0 : ldr_wait_ended(loader) ? w.ended : err != 0 ? err : EIO;
  w.mode = LDR_WAIT_PLAIN;
  w.ready_error = 0;
  w.began_ns = 0;
  errno = err;
  return loaded ? 1 : 0;
}

bool ldr_wait_ended(const ldr_loader *loader) {
  const ldr_wait &w = loader->wait;
  return w.mode != LDR_WAIT_PLAIN && (w.ended == ETIMEDOUT || w.ended == ECANCELED);
}

extern "C" {

int ldr_load_timeout(ldr_loader *loader, ldr_image *image, int timeout_ms) {
  if (!loader || !image) {
    errno = EINVAL;
    return 0;
  }
  // A wake posted before the load ends it before any request is made.
  if (ldr_wait_take_wake(loader)) {
    ++loader->track.wakes;
    errno = ECANCELED;
    return 0;
  }
  loader->wait.deadline_ns = ldr_wait_deadline_ns(timeout_ms, &loader->wait.began_ns);
  const int caller_errno = errno;
  int why = 0;
  const int loaded = ldr_wait_load(loader, image, LDR_WAIT_TIMED, 0, &why);
  if (why == ETIMEDOUT) ++loader->track.timeouts;
  if (why == ECANCELED) ++loader->track.wakes;
  // A success leaves errno as it was; a failure that set no errno of its own
  // (a refused image, a missing mapping) still tells the caller that it was
  // neither time-out nor wake.
  errno = loaded ? caller_errno : why;
  return loaded;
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

int ldr_wait_fd(const ldr_loader *loader) {
  if (!loader) {
    errno = EINVAL;
    return -1;
  }
  // Made on the first call. The record is the application's only through
  // this handle: it is never a const object, and only its owning thread
  // calls here, so the set is made in place.
  auto *self = const_cast<ldr_loader *>(loader);
  if (!self->wait.watch_ready && !open_watch(self)) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, "ldr_wait_fd", "Failed to create the wait descriptor: %s",
            strerror(err));
    errno = err;
    return -1;
  }
  return self->wait.watch_fd;
}

int ldr_arm(ldr_loader *loader) {
  if (!loader) {
    errno = EINVAL;
    return 0;
  }
  // A request that a load left armed stands: it is not made twice.
  if (loader->request_armed) return 1;
  // The loader's own load with the arming wait, which makes the request and
  // stops short of the frame; a failure is logged by that load. The wake
  // descriptor is not looked at: a posted wake stays for the next load.
  const int caller_errno = errno;
  ldr_image scratch{};
  int why = 0;
  (void)ldr_wait_load(loader, &scratch, LDR_WAIT_ARM, 0, &why);
  if (loader->request_armed) {
    errno = caller_errno;
    return 1;
  }
  errno = why != 0 && why != ETIMEDOUT ? why : EIO;
  return 0;
}

}  // extern "C"
