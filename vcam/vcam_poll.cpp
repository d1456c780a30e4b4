// The waits in poll and epoll. A camera writes its frames on its own; this
// one writes them while a client waits for them, so every wait that can
// reach a device paces it: poll on device descriptors (the wait takes the
// frame's post, as a select does), and poll, select or epoll_wait on an
// epoll set that holds a device, directly or through further sets (such a
// wait only watches: the post stays for the wait that takes the frame).
// Which sets hold devices is learnt from epoll_ctl and forgotten on close.
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "vcam_device.h"
#include "vcam_internal.h"

namespace vcam {

namespace {

// Sets can hold sets; deeper nesting than this is not followed.
constexpr int kMaxNesting = 5;

// An order of the camera's own, so that the set's code stays inside the
// library (as std::less<int> it would be exported from unoptimised builds).
struct ByNumber {
  bool operator()(int a, int b) const { return a < b; }
};

// The devices and sets that one epoll set holds.
struct Members {
  std::set<int, ByNumber> fds;
};

// epoll set -> what it holds (State::mu). Never destroyed, as the state
// itself.
std::map<int, Members> &watch_sets() {
  static auto *sets = new std::map<int, Members>;
  return *sets;
}

void add_watched(State &s, int fd, std::vector<int> &out, int depth) {
  if (depth > kMaxNesting) return;
  if (device_of(s, fd)) {
    if (std::find(out.begin(), out.end(), fd) == out.end()) out.push_back(fd);
    return;
  }
  auto it = watch_sets().find(fd);
  if (it == watch_sets().end()) return;
  for (int member : it->second.fds) add_watched(s, member, out, depth + 1);
}

// The deadline of a timeout in milliseconds, negative for none.
double deadline_ms(int timeout_ms) {
  return timeout_ms < 0 ? INFINITY : monotonic_now() + static_cast<double>(timeout_ms) / 1000.0;
}

}  // namespace

void watched_devices(State &s, int fd, std::vector<int> &out) { add_watched(s, fd, out, 0); }

void forget_watch(State &, int fd) {
  auto &sets = watch_sets();
  if (sets.empty()) return;
  sets.erase(fd);
  for (auto it = sets.begin(); it != sets.end();) {
    it->second.fds.erase(fd);
    it = it->second.fds.empty() ? sets.erase(it) : std::next(it);
  }
}

int epoll_ctl_impl(int epfd, int op, int fd, void *event) {
  const int r = libc().epoll_ctl(epfd, op, fd, event);
  if (r != 0 || lock_held_here) return r;
  const int saved = errno;
  State &s = state();
  std::lock_guard lock(s.mu);
  auto &sets = watch_sets();
  if (op == EPOLL_CTL_ADD && (device_of(s, fd) || sets.count(fd))) {
    sets[epfd].fds.insert(fd);
  } else if (op == EPOLL_CTL_DEL) {
    auto it = sets.find(epfd);
    if (it != sets.end()) {
      it->second.fds.erase(fd);
      if (it->second.fds.empty()) sets.erase(it);
    }
  }
  errno = saved;
  return r;
}

int poll_impl(void *fds, unsigned long nfds, int timeout_ms) {
  auto *polled = static_cast<pollfd *>(fds);
  const auto pass_on = [&](int ms) { return libc().poll(polled, nfds, ms); };
  if (lock_held_here || !polled) return pass_on(timeout_ms);
  State &s = state();
  std::unique_lock lock(s.mu);
  std::vector<int> devices;
  for (unsigned long k = 0; k < nfds; ++k)
    if (polled[k].fd >= 0 && (polled[k].events & POLLIN)) add_watched(s, polled[k].fd, devices, 0);
  if (devices.empty()) {
    lock.unlock();
    return pass_on(timeout_ms);
  }
  const int r = paced_wait(s, lock, devices.front(), devices, deadline_ms(timeout_ms), 0, pass_on);
  // A wait on the device itself takes the frame's post.
  for (unsigned long k = 0; r > 0 && k < nfds; ++k)
    if (polled[k].revents & POLLIN) take_post(s, polled[k].fd);
  return r;
}

int epoll_wait_impl(int epfd, void *events, int max, int timeout_ms, const void *sigmask,
                    bool with_mask) {
  auto *out = static_cast<epoll_event *>(events);
  const auto pass_on = [&](int ms) {
    const Libc &l = libc();
    if (with_mask) return l.epoll_pwait(epfd, out, max, ms, sigmask);
    return l.epoll_wait(epfd, out, max, ms);
  };
  if (lock_held_here) return pass_on(timeout_ms);
  State &s = state();
  std::unique_lock lock(s.mu);
  std::vector<int> devices;
  add_watched(s, epfd, devices, 0);
  if (devices.empty()) {
    lock.unlock();
    return pass_on(timeout_ms);
  }
  // A device in the set directly is watched, not taken: epoll reports
  // readiness without consuming it.
  return paced_wait(s, lock, devices.front(), devices, deadline_ms(timeout_ms), 0, pass_on);
}

}  // namespace vcam
