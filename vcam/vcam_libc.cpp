// The interposed calls' work: each call on a served path, descriptor or
// mapping goes to the device model, everything else on to libc untouched.
// Where a device mapping goes is vcam_mapping.cpp's.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "vcam_device.h"
#include "vcam_internal.h"

namespace vcam {

// Carries out the interposed open, close, ioctl, mmap and munmap. Each call looks up its path,
// descriptor or address in the camera's state; what is not served goes to libc through the Libc
// table, with s.mu released. A served call runs under s.mu: it asks for an injected fault, does
// its work, logs an event and sets errno on failure. Buffers tie the calls together, as mmap finds
// them by offset and records the mapping that munmap later settles. This counter is nonzero while
// the thread holds a StateMutex; close, ioctl, mmap and munmap then go straight to libc instead of
// deadlocking.
thread_local int lock_held_here = 0;

namespace {

// RTLD_NEXT searches the objects loaded after this one, so the lookup does not find the camera's
// own wrapper. A name that is not there gives null, which is why callers test the variants such as
// open64 or mmap64 before using them.
template <typename Fn>
Fn next_symbol(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Requests whose argument is itself the value, not a pointer. ioctl_impl logs that value and must
// not read a record through it.
bool by_value(std::uint32_t request) {
  switch (request) {
    case CAM_IOC_VCA_REMOVE:
    case CAM_IOC_ALLOC_VMEM_BUFFER:
    case CAM_IOC_FREE_VMEM_BUFFER:
    case CAM_IOC_ENCODE_ADD:
    case CAM_IOC_ENCODE_READ:
    case CAM_IOC_ENCODE_REMOVE:
    case CAM_IOC_VIDSTREAM_DESTROY:
      return true;
    default:
      return false;
  }
}

}  // namespace

Libc::Libc()
    : open(next_symbol<open_fn>("open")),
      open64(next_symbol<open_fn>("open64")),
      open_2(next_symbol<open2_fn>("__open_2")),
      open64_2(next_symbol<open2_fn>("__open64_2")),
      close(next_symbol<close_fn>("close")),
      ioctl(next_symbol<ioctl_fn>("ioctl")),
      ioctl_time64(next_symbol<ioctl_fn>("__ioctl_time64")),
      mmap(next_symbol<mmap_fn>("mmap")),
      mmap64(next_symbol<mmap64_fn>("mmap64")),
      munmap(next_symbol<munmap_fn>("munmap")),
      select(next_symbol<select_fn>("select")),
      select64(next_symbol<select_fn>("__select64")),
      poll_(next_symbol<poll_fn>("poll")),
      epoll_ctl(next_symbol<epoll_ctl_fn>("epoll_ctl")),
      epoll_wait(next_symbol<epoll_wait_fn>("epoll_wait")),
      epoll_pwait(next_symbol<epoll_pwait_fn>("epoll_pwait")) {}

// Built on first use and never deleted, so calls made while the process exits still find a valid
// table.
const Libc &libc() {
  static const Libc *l = new Libc;
  return *l;
}

namespace {

// Logs a served call's outcome and leaves its error where the client looks.
void log_outcome(State &s, vcam_event &e, long result, int err) {
  e.result = result;
  e.error = err;
  log_event(s, e);
  // Set after logging, which may itself change errno; on success errno is left alone.
  if (err) errno = err;
}

}  // namespace

bool open_needs_mode(int flags) {
  // O_TMPFILE contains the O_DIRECTORY bit, so it is compared whole; a plain nonzero test would
  // also match an ordinary directory open.
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int open_impl(OpenName name, const char *path, int flags, unsigned mode) {
  int camera = -1;
  bool ycbcr = false;
  if (!is_served_path(path, camera, ycbcr)) {
    const Libc &l = libc();
    switch (name) {
      case OpenName::open:
        return l.open(path, flags, mode);
      case OpenName::open64:
        return (l.open64 ? l.open64 : l.open)(path, flags, mode);
      case OpenName::open_2:
        return l.open_2 ? l.open_2(path, flags) : l.open(path, flags, mode);
      case OpenName::open64_2:
        return l.open64_2 ? l.open64_2(path, flags) : l.open(path, flags, mode);
    }
    return l.open(path, flags, mode);
  }
  State &s = state();
  std::lock_guard lock(s.mu);
  vcam_event e{};
  e.kind = VCAM_EV_OPEN;
  std::snprintf(e.path, sizeof e.path, "%s", path);
  int fd = -1;
  int err = injected(s.faults.open, 0, false);
  if (!err) {
    // The counter starts at 0, so the descriptor is not readable until write_frame posts to it.
    // Being non-blocking, it lets take_post return at once when another waiter has taken the post.
    // Of the client's flags only O_CLOEXEC is carried over.
    fd = eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    if (fd < 0) err = errno;
  }
  if (fd >= 0) {
    Device d;
    d.fd = fd;
    d.ycbcr = ycbcr;
    d.camera = camera;
    d.path = path;
    s.devices[fd] = d;
  }
  e.fd = fd;
  log_outcome(s, e, fd, err);
  return fd;
}

int close_impl(int fd) {
  if (lock_held_here) return libc().close(fd);
  State &s = state();
  std::unique_lock lock(s.mu);
  if (device_of(s, fd)) settle_drawings(s);  // its buffers go
  forget_watch(s, fd);
  Device *d = device_of(s, fd);
  if (!d) {
    lock.unlock();
    return libc().close(fd);
  }
  // A closing descriptor gives back whatever is still registered on it;
  // client mappings stay valid until they are unmapped.
  const int leftover = count_leftover(s, fd);
  s.released_by_close += leftover;
  for (auto it = s.buffers.begin(); it != s.buffers.end();) {
    auto next = std::next(it);
    if (it->second.owner == fd) free_buffer(s, it);
    it = next;
  }
  s.devices.erase(fd);
  int r = libc().close(fd);
  int err = r < 0 ? errno : 0;
  vcam_event e{};
  e.kind = VCAM_EV_CLOSE;
  e.fd = fd;
  e.leftover = leftover;
  log_outcome(s, e, r, err);
  return r;
}

int ioctl_impl(int fd, unsigned long request, void *arg, bool time64) {
  const auto pass_on = [&] {
    const Libc &l = libc();
    return (time64 && l.ioctl_time64 ? l.ioctl_time64 : l.ioctl)(fd, request, arg);
  };
  if (lock_held_here) return pass_on();
  State &s = state();
  std::unique_lock lock(s.mu);
  const auto code = static_cast<std::uint32_t>(request);
  // A removal frees a driver buffer that a frame may be drawn into.
  if ((code == CAM_IOC_VCA_REMOVE || code == CAM_IOC_FREE_VMEM_BUFFER ||
       code == CAM_IOC_ENCODE_REMOVE) &&
      device_of(s, fd))
    settle_drawings(s);
  Device *d = device_of(s, fd);
  if (!d) {
    lock.unlock();
    return pass_on();
  }
  const int saved_errno = errno;
  const std::uint32_t size = CAM_IOC_SIZE_OF(code);
  const std::uint32_t dir = CAM_IOC_DIR_OF(code);
  vcam_event e{};
  e.kind = VCAM_EV_IOCTL;
  e.fd = fd;
  e.request = request;
  const bool value = by_value(code);
  if (value) e.arg = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg));

  std::vector<std::uint8_t> record;
  // Records the client hands in are logged as the call saw them.
  if (!value && arg && size && (dir & CAM_IOC_DIR_WRITE)) {
    auto p = static_cast<const std::uint8_t *>(arg);
    record.assign(p, p + std::min<std::uint32_t>(size, VCAM_RECORD_MAX));
  }
  long r;
  int err = injected(s.faults.ioctl, request, true);
  if (err) {
    r = fail(err);
  } else {
    errno = 0;
    r = d->ycbcr ? ycbcr_request(s, *d, code, arg) : vca_request(s, *d, code, arg);
    err = r < 0 ? errno : 0;
  }
  // Records the driver fills are logged as it filled them.
  if (!value && arg && size && dir == CAM_IOC_DIR_READ && r >= 0) {
    auto p = static_cast<const std::uint8_t *>(arg);
    record.assign(p, p + std::min<std::uint32_t>(size, VCAM_RECORD_MAX));
  }
  e.result = r;
  e.error = err;
  log_event(s, e, record.data(), record.size());
  errno = err ? err : saved_errno;
  return static_cast<int>(r);
}

void *mmap_impl(void *addr, std::size_t length, int prot, int flags, int fd, std::int64_t offset,
                bool large) {
  const auto pass_on = [&] {
    const Libc &l = libc();
    if (large && l.mmap64) return l.mmap64(addr, length, prot, flags, fd, offset);
    return l.mmap(addr, length, prot, flags, fd, static_cast<long>(offset));
  };
  if (fd < 0 || (flags & MAP_ANONYMOUS) || lock_held_here) return pass_on();
  State &s = state();
  std::unique_lock lock(s.mu);
  if (!device_of(s, fd)) {
    lock.unlock();
    return pass_on();
  }
  vcam_event e{};
  e.kind = VCAM_EV_MMAP;
  e.fd = fd;
  e.length = length;
  e.offset = offset;
  void *result = MAP_FAILED;
  int err = injected(s.faults.mmap, 0, false);
  if (!err) {
    result = map_buffer(s, fd, addr, length, prot, flags, offset);
    if (result == MAP_FAILED) err = errno;
  }
  e.addr = reinterpret_cast<std::uintptr_t>(result);
  log_outcome(s, e, result == MAP_FAILED ? -1 : 0, err);
  return result;
}

int munmap_impl(void *addr, std::size_t length) {
  if (lock_held_here) return libc().munmap(addr, length);
  State &s = state();
  std::unique_lock lock(s.mu);
  if (!mapping_at(s, addr)) {
    lock.unlock();
    return libc().munmap(addr, length);
  }
  int err = injected(s.faults.munmap, 0, false);
  int r = err ? -1 : libc().munmap(addr, length);
  if (r < 0 && !err) err = errno;
  if (r == 0) buffer_unmapped(s, addr, length);
  vcam_event e{};
  e.kind = VCAM_EV_MUNMAP;
  e.fd = -1;
  e.addr = reinterpret_cast<std::uintptr_t>(addr);
  e.length = length;
  log_outcome(s, e, r, err);
  return r;
}

}  // namespace vcam
