// One wait for several loaders. ldr_load_any runs each loader's own load in
// three steps of its wait: first every load makes its request of the driver
// and stops before waiting (a request left armed by an earlier call is not
// made again); then one poll waits on every armed device and every wake
// descriptor; last, every load whose device turned readable takes its frame
// without waiting again. A load that did not get its frame keeps its request
// armed, exactly as a timed load that timed out, so the next load of that
// loader (any kind of load) takes the frame that request brings.
//
// poll, not select: the set has no descriptor limit, and a device that a
// select could not wait for is refused by its own back end as before.
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "ldr_brisel5.h"
#include "ldr_log.h"

namespace {

constexpr const char *kAny = "ldr_load_any";

// The load of ldr_wait_load that gave no frame only stopped short of it:
// its request stays armed.
bool stopped_short(const ldr_loader *loader) { return loader->wait.ended != 0; }

// A descriptor of the call that delivered nothing: no planes, no stamp, and
// the loader's error (0 while its request only waits) in aux_b.
void mark_empty(ldr_image *image, int err) {
  image->data[0] = image->data[1] = image->data[2] = nullptr;
  image->aux_a = 0;
  image->aux_b = static_cast<uint32_t>(err);
  image->timestamp = 0;
}

// Milliseconds for poll until the deadline, rounded up; -1 without one.
int poll_ms(int64_t deadline_ns) {
  if (deadline_ns < 0) return -1;
  int64_t rest = deadline_ns - ldr_wait_now_ns();
  if (rest <= 0) return 0;
  const int64_t ms = (rest + 999999) / 1000000;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// Takes the wakes posted to every loader (all of them, so that none is left
// to end a later call); true when any was posted.
bool take_wakes(ldr_loader *const *loaders, int count) {
  bool woken = false;
  for (int i = 0; i < count; ++i)
    if (ldr_wait_take_wake(loaders[i])) woken = true;
  return woken;
}

// The call ended without frames: a time-out or a wake of every listed loader.
void count_ended(ldr_loader *const *loaders, int count, int why) {
  for (int i = 0; i < count; ++i) {
    ldr_track &t = loaders[i]->track;
    ++(why == ETIMEDOUT ? t.timeouts : t.wakes);
  }
}

// Scratch of one call: nothing is kept between calls.
struct Scratch {
  pollfd *fds = nullptr;
  int *device_slot = nullptr;  // per loader: its device's index in fds, or -1
  explicit Scratch(int count) {
    const size_t n = static_cast<size_t>(count);
    fds = new (std::nothrow) pollfd[2 * n];
    device_slot = new (std::nothrow) int[n];
  }
  ~Scratch() {
    delete[] fds;
    delete[] device_slot;
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  bool ok() const { return fds && device_slot; }
};

}  // namespace

extern "C" {

int ldr_load_any(ldr_loader *const *loaders, int count, ldr_image *images, int timeout_ms) {
  if (!loaders || !images || count <= 0) {
    errno = EINVAL;
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    if (!loaders[i]) {
      errno = EINVAL;
      return 0;
    }
    // Two loads of one loader in one call would wait on one request twice.
    for (int j = 0; j < i; ++j)
      if (loaders[j] == loaders[i]) {
        LDR_LOG(LDR_LOG_ERROR, kAny, "Loader %d is loader %d again: each loader may be listed once",
                i, j);
        errno = EINVAL;
        return 0;
      }
  }
  Scratch scratch(count);
  if (!scratch.ok()) {
    LDR_LOG(LDR_LOG_ERROR, kAny, "Out of memory for the wait of %d loaders", count);
    errno = ENOMEM;
    return 0;
  }
  const int caller_errno = errno;
  for (int i = 0; i < count; ++i) {
    mark_empty(&images[i], 0);
    scratch.device_slot[i] = -1;
  }

  // A wake posted before the call ends it before any request is made; the
  // wakes of every listed loader are taken, so that they do not pile up.
  if (take_wakes(loaders, count)) {
    count_ended(loaders, count, ECANCELED);
    errno = ECANCELED;
    return 0;
  }
  int64_t began = 0;
  const int64_t deadline = ldr_wait_deadline_ns(timeout_ms, &began);

  // Every load makes its request (or keeps the one it has) and stops short.
  int delivered = 0;
  int first_error = 0;
  nfds_t polled = 0;
  for (int i = 0; i < count; ++i) {
    int err = 0;
    loaders[i]->wait.began_ns = began;
    if (ldr_wait_load(loaders[i], &images[i], LDR_WAIT_ARM, 0, &err)) {
      ++delivered;
    } else if (stopped_short(loaders[i])) {
      scratch.device_slot[i] = static_cast<int>(polled);
      scratch.fds[polled++] = pollfd{loaders[i]->fd, POLLIN, 0};
    } else {
      mark_empty(&images[i], err);
      if (!first_error) first_error = err;
    }
  }
  const nfds_t devices = polled;
  for (int i = 0; i < count; ++i)
    if (loaders[i]->wait.wake_ready)
      scratch.fds[polled++] = pollfd{loaders[i]->wait.wake_fd, POLLIN, 0};

  // One wait for all. A failure already seen ends it at once: only the
  // frames that are there already are taken with it.
  const int64_t until = first_error || delivered ? 0 : deadline;
  int ready = 0;
  for (;;) {
    for (nfds_t k = 0; k < polled; ++k) scratch.fds[k].revents = 0;
    ready = devices ? poll(scratch.fds, polled, poll_ms(until)) : 0;
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) {
      // No loader gave up its request: the next call waits for them again.
      const int err = errno;
      LDR_LOG(LDR_LOG_ERROR, kAny, "Failed to wait for frames: %s", strerror(err));
      for (int i = 0; i < count; ++i)
        if (!images[i].data[0]) ++loaders[i]->track.failures;
      errno = delivered ? caller_errno : err;
      return delivered;
    }
    // A signal resumes the wait with the time left; poll's rounding of the
    // time left to milliseconds never ends the wait early.
    if (until >= 0 && ldr_wait_now_ns() >= until) break;
    if (!devices) break;
  }

  // Every load whose device is ready takes its frame without waiting again.
  for (int i = 0; ready > 0 && i < count; ++i) {
    const int slot = scratch.device_slot[i];
    if (slot < 0) continue;
    const short seen = scratch.fds[slot].revents;
    if (!seen) continue;
    // A device in error is the load's failed wait; POLLNVAL: not open.
    const int error = (seen & POLLIN) ? 0 : (seen & POLLNVAL) ? EBADF : EIO;
    int err = 0;
    if (ldr_wait_load(loaders[i], &images[i], LDR_WAIT_READY, error, &err)) {
      ++delivered;
    } else if (!stopped_short(loaders[i])) {
      mark_empty(&images[i], err);
      if (!first_error) first_error = err;
    }
  }
  if (delivered) {
    errno = caller_errno;
    return delivered;
  }
  if (first_error) {
    errno = first_error;
    return 0;
  }
  // Without a frame, a wake that came during the wait ends the call; with
  // one, the wake stays for the next call.
  for (nfds_t k = devices; k < polled; ++k)
    if (scratch.fds[k].revents) {
      (void)take_wakes(loaders, count);
      count_ended(loaders, count, ECANCELED);
      errno = ECANCELED;
      return 0;
    }
  count_ended(loaders, count, ETIMEDOUT);
  errno = ETIMEDOUT;
  return 0;
}

}  // extern "C"
