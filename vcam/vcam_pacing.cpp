// Frame pacing: the sensor's schedule, capture times, and the wait in
// select, during which the driver writes the frames that fall due.
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <mutex>
#include <vector>

#include "vcam_device.h"
#include "vcam_internal.h"

namespace vcam {

double monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

namespace {

constexpr double kStallRecheck = 0.01;  // seconds
constexpr int kSkipsAtOnce = 1000;

void capture_time(const State &s, double at, std::int32_t &sec, std::int32_t &usec) {
  if (s.settings.fixed_time) {
    sec = s.settings.fixed_sec;
    usec = s.settings.fixed_usec;
    return;
  }
  const double whole = std::floor(at);
  sec = static_cast<std::int32_t>(whole);
  usec = std::min(999999, static_cast<std::int32_t>((at - whole) * 1e6));
}

// The frame is due for the armed requests of this device?
bool armed(State &s, const Device &d) {
  for (auto &[handle, b] : s.buffers) {
    if (b.owner != d.fd) continue;
    if (b.kind == BufferKind::vca && vca_frame_due(b)) return true;
    if (b.kind == BufferKind::control && ycbcr_frame_due(b)) return true;
  }
  return false;
}

// A stall, or a clip that has nothing more for the device.
bool stalled(const State &s, const Device &d) {
  const int slot = d.slot();
  if (slot >= 0 && slot <= kCameras && s.settings.stall_after[slot] == 0) return true;
  return !s.settings.fixture &&
         scene_blocked(s.settings.scene, s.settings.scene_loop, scene_tick(d));
}

// Frames per second of the device: its own rate, else the common one.
double rate_of(const State &s, const Device &d) {
  const int slot = d.slot();
  const bool own = slot >= 0 && slot <= kCameras && s.settings.device_rate[slot] >= 0;
  return own ? s.settings.device_rate[slot] : s.settings.rate;
}

double due_time(const State &s, const Device &d) {
  const double rate = rate_of(s, d);
  return rate > 0 ? d.last_frame + 1.0 / rate : 0.0;
}

// The device's skip pattern picks the frame it makes next.
bool skips_next(const State &s, const Device &d) {
  const int slot = d.slot();
  return slot >= 0 && slot <= kCameras && s.settings.skip[slot].skips(d.made - d.skip_base);
}

// Makes the next frame and writes it into every armed request of the
// device; false when the frame was skipped on purpose, so that the device
// is still armed and its next frame falls due one interval later.
bool write_frame(State &s, Device &d) {
  // Frames keep the sensor's schedule while the client keeps up; a client
  // that came late gets a frame taken now, and the schedule starts again.
  const double now = monotonic_now();
  const double due = due_time(s, d);
  const double rate = rate_of(s, d);
  const bool on_schedule = rate > 0 && now - due < 1.0 / rate;
  const double taken = on_schedule ? due : now;
  if (skips_next(s, d)) {
    ++d.made;
    d.last_frame = taken;
    d.kept_schedule = d.kept_schedule && on_schedule;
    return false;
  }
  std::int32_t sec = 0, usec = 0;
  capture_time(s, taken, sec, usec);
  Shown shown;
  if (!s.settings.fixture && !scene_shown(s.settings.scene, s.settings.scene_loop,
                                          s.settings.scene_fit, scene_tick(d), d.seq, shown))
    return true;  // a clip frame that cannot be read: the device stalls from now on
  std::vector<Drawing> frames;
  for (auto &[handle, b] : s.buffers) {
    if (b.owner != d.fd) continue;
    if (b.kind == BufferKind::vca && vca_frame_due(b))
      frames.push_back(vca_begin_frame(b));
    else if (b.kind == BufferKind::control && ycbcr_frame_due(b))
      frames.push_back(ycbcr_begin_frame(s, d, b));
  }
  if (frames.empty()) return true;
  draw_frames(s, d, frames, shown);  // may release the mutex meanwhile
  for (const Drawing &frame : frames) {
    if (frame.colour)
      ycbcr_end_frame(s, frame, sec, usec);
    else
      vca_end_frame(frame, sec, usec);
  }
  vcam_event e{};
  e.kind = VCAM_EV_FRAME;
  e.fd = d.fd;
  e.arg = d.seq;
  e.length = d.made;
  e.result = d.kept_schedule && on_schedule ? 1 : 0;
  log_event(s, e);
  ++d.seq;
  ++d.made;
  d.kept_schedule = true;
  d.last_frame = taken;
  if (const int slot = d.slot(); slot >= 0 && slot <= kCameras && s.settings.stall_after[slot] > 0)
    --s.settings.stall_after[slot];
  const std::uint64_t one = 1;
  if (::write(d.fd, &one, sizeof one) < 0) {
    // the counter cannot overflow with one post per frame
  }
  return true;
}

}  // namespace

double pace_devices(State &s, const std::vector<int> &devices) {
  double next_due = INFINITY;
  const double now = monotonic_now();
  for (int fd : devices) {
    Device *d = device_of(s, fd);
    // A device whose frame is being drawn posts when it is in.
    if (!d || d->drawing || !armed(s, *d)) continue;
    // A stalled device is looked at again now and then: a resume from
    // another thread ends the stall of a wait in progress.
    if (stalled(s, *d)) {
      next_due = std::min(next_due, now + kStallRecheck);
      continue;
    }
    // A skipped frame moves the schedule on by one interval; the frame
    // after it may be due already (a late client, or no pacing).
    // Without pacing a long burst is skipped a bounded part at a time.
    double due = due_time(s, *d);
    for (int n = 0; due <= now && !write_frame(s, *d); ++n) {
      due = due_time(s, *d);
      if (n == kSkipsAtOnce) {
        due = now;
        break;
      }
    }
    if (due > now)
      next_due = std::min(next_due, due);
    else if (armed(s, *d))
      next_due = now;  // the rest of the burst at once
  }
  return next_due;
}

void take_post(State &s, int fd) {
  if (!device_of(s, fd)) return;
  std::uint64_t posted = 0;
  if (::read(fd, &posted, sizeof posted) < 0) {
    // already taken by another waiter
  }
}

int wait_ms_until(double deadline, double next_due) {
  const double until = std::min(deadline, next_due);
  if (!std::isfinite(until)) return -1;
  return static_cast<int>(std::ceil(std::max(0.0, until - monotonic_now()) * 1000.0));
}

namespace {

struct WaitSets {
  fd_set *r, *w, *e;
};

bool in_set(fd_set *set, int fd) { return set && FD_ISSET(fd, set); }

// Deadline of the caller's timeout, in monotonic seconds; infinity without one.
double deadline_of(const void *timeout, bool time64) {
  if (!timeout) return INFINITY;
  double sec = 0;
  if (time64 || sizeof(long) == 8) {
    std::int64_t tv[2];
    std::memcpy(tv, timeout, sizeof tv);
    sec = static_cast<double>(tv[0]) + static_cast<double>(tv[1]) * 1e-6;
  } else {
    std::int32_t tv[2];
    std::memcpy(tv, timeout, sizeof tv);
    sec = static_cast<double>(tv[0]) + static_cast<double>(tv[1]) * 1e-6;
  }
  return monotonic_now() + std::max(0.0, sec);
}

}  // namespace

int select_impl(int nfds, void *readfds, void *writefds, void *exceptfds, void *timeout,
                bool time64) {
  State &s = state();
  WaitSets in{static_cast<fd_set *>(readfds), static_cast<fd_set *>(writefds),
              static_cast<fd_set *>(exceptfds)};
  std::unique_lock lock(s.mu);
  std::vector<int> devices;  // device descriptors waited on for reading
  bool any_device = false;
  for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
    const bool asked = in_set(in.r, fd) || in_set(in.w, fd) || in_set(in.e, fd);
    if (asked && device_of(s, fd)) {
      any_device = true;
      if (in_set(in.r, fd)) devices.push_back(fd);
    } else if (in_set(in.r, fd)) {
      // An epoll set that holds a device: its frames are written while the
      // set is waited on, and the wait takes nothing.
      const std::size_t before = devices.size();
      watched_devices(s, fd, devices);
      any_device = any_device || devices.size() > before;
    }
  }
  if (!any_device) {
    lock.unlock();
    const Libc &l = libc();
    return (time64 && l.select64 ? l.select64 : l.select)(nfds, readfds, writefds, exceptfds,
                                                          timeout);
  }

  std::vector<pollfd> polled;
  for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
    short events = 0;
    if (in_set(in.r, fd)) events |= POLLIN;
    if (in_set(in.w, fd)) events |= POLLOUT;
    if (in_set(in.e, fd)) events |= POLLPRI;
    if (events) polled.push_back(pollfd{fd, events, 0});
  }
  fd_set out_r, out_w, out_e;
  // A readiness of none of the kinds asked for counts as none.
  const auto wait = [&](int ms) {
    const int r = libc().poll(polled.data(), polled.size(), ms);
    if (r <= 0) return r;
    FD_ZERO(&out_r);
    FD_ZERO(&out_w);
    FD_ZERO(&out_e);
    int count = 0;
    for (const pollfd &p : polled) {
      if (in_set(in.r, p.fd) && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
        FD_SET(p.fd, &out_r);
        ++count;
      }
      if (in_set(in.w, p.fd) && (p.revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL))) {
        FD_SET(p.fd, &out_w);
        ++count;
      }
      if (in_set(in.e, p.fd) && (p.revents & POLLPRI)) {
        FD_SET(p.fd, &out_e);
        ++count;
      }
    }
    return count;
  };
  const int fault = injected(s.faults.select, 0, false);
  const int r = paced_wait(s, lock, devices.empty() ? -1 : devices.front(), devices,
                           deadline_of(timeout, time64), fault, wait);
  if (r < 0) return r;  // EINTR from a signal, as a driver's wait would
  if (r == 0) {
    if (in.r) FD_ZERO(in.r);
    if (in.w) FD_ZERO(in.w);
    if (in.e) FD_ZERO(in.e);
    return 0;
  }
  for (const pollfd &p : polled)
    if (FD_ISSET(p.fd, &out_r)) take_post(s, p.fd);
  if (in.r) *in.r = out_r;
  if (in.w) *in.w = out_w;
  if (in.e) *in.e = out_e;
  return r;
}

}  // namespace vcam
