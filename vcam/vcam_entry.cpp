// The libc names that the virtual camera interposes. This file includes no
// system header that declares them (their glibc declarations carry
// redirections, fortification and noexcept clauses that do not
// matter here); it only forwards to the implementation in vcam_libc.cpp,
// vcam_pacing.cpp and vcam_poll.cpp.
//
// Every name that a client may reach the driver through is defined: the
// plain ones, the large-file ones and, for 32-bit glibc, the 64-bit-time ones.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "vcam_internal.h"

namespace {

unsigned mode_arg(int flags, std::va_list ap) {
  return vcam::open_needs_mode(flags) ? va_arg(ap, unsigned) : 0u;
}

}  // namespace

VCAM_EXPORT int open(const char *path, int flags, ...) {
  std::va_list ap;
  va_start(ap, flags);
  unsigned mode = mode_arg(flags, ap);
  va_end(ap);
  return vcam::open_impl(vcam::OpenName::open, path, flags, mode);
}

VCAM_EXPORT int open64(const char *path, int flags, ...) {
  std::va_list ap;
  va_start(ap, flags);
  unsigned mode = mode_arg(flags, ap);
  va_end(ap);
  return vcam::open_impl(vcam::OpenName::open64, path, flags, mode);
}

VCAM_EXPORT int __open_2(const char *path, int flags) {
  return vcam::open_impl(vcam::OpenName::open_2, path, flags, 0);
}

VCAM_EXPORT int __open64_2(const char *path, int flags) {
  return vcam::open_impl(vcam::OpenName::open64_2, path, flags, 0);
}

VCAM_EXPORT int close(int fd) { return vcam::close_impl(fd); }

VCAM_EXPORT int ioctl(int fd, unsigned long request, ...) {
  std::va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return vcam::ioctl_impl(fd, request, arg, false);
}

VCAM_EXPORT int __ioctl_time64(int fd, unsigned long request, ...) {
  std::va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return vcam::ioctl_impl(fd, request, arg, true);
}

// off_t of the plain name is a long on every Linux ABI this builds for.
VCAM_EXPORT void *mmap(void *addr, std::size_t length, int prot, int flags, int fd, long offset) {
  return vcam::mmap_impl(addr, length, prot, flags, fd, offset, false);
}

VCAM_EXPORT void *mmap64(void *addr, std::size_t length, int prot, int flags, int fd,
                         std::int64_t offset) {
  return vcam::mmap_impl(addr, length, prot, flags, fd, offset, true);
}

VCAM_EXPORT int munmap(void *addr, std::size_t length) { return vcam::munmap_impl(addr, length); }

VCAM_EXPORT int select(int nfds, void *readfds, void *writefds, void *exceptfds, void *timeout) {
  return vcam::select_impl(nfds, readfds, writefds, exceptfds, timeout, false);
}

VCAM_EXPORT int __select64(int nfds, void *readfds, void *writefds, void *exceptfds,
                           void *timeout) {
  return vcam::select_impl(nfds, readfds, writefds, exceptfds, timeout, true);
}

// nfds_t is an unsigned long on every Linux ABI this builds for.
VCAM_EXPORT int poll(void *fds, unsigned long nfds, int timeout) {
  return vcam::poll_impl(fds, nfds, timeout);
}

VCAM_EXPORT int epoll_ctl(int epfd, int op, int fd, void *event) {
  return vcam::epoll_ctl_impl(epfd, op, fd, event);
}

VCAM_EXPORT int epoll_wait(int epfd, void *events, int max, int timeout) {
  return vcam::epoll_wait_impl(epfd, events, max, timeout, nullptr, false);
}

VCAM_EXPORT int epoll_pwait(int epfd, void *events, int max, int timeout, const void *sigmask) {
  return vcam::epoll_wait_impl(epfd, events, max, timeout, sigmask, true);
}
