// Internal interface of the virtual camera: the interposed libc entry points
// (vcam_entry.cpp) hand their calls to these functions (vcam_libc.cpp,
// vcam_pacing.cpp, vcam_poll.cpp).
#pragma once

// The library is built with hidden visibility; this marks the names it
// exports: the interposed libc names and the control API of vcam.h.
#define VCAM_EXPORT extern "C" __attribute__((visibility("default")))

#include <cstddef>
#include <cstdint>

namespace vcam {

enum class OpenName { open, open64, open_2, open64_2 };

// True when open flags carry a mode argument (O_CREAT, O_TMPFILE).
bool open_needs_mode(int flags);

int open_impl(OpenName name, const char *path, int flags, unsigned mode);
int close_impl(int fd);
// time64: the call came in through the 64-bit-time name of 32-bit glibc.
int ioctl_impl(int fd, unsigned long request, void *arg, bool time64);
void *mmap_impl(void *addr, std::size_t length, int prot, int flags, int fd, std::int64_t offset,
                bool large);
int munmap_impl(void *addr, std::size_t length);
// Descriptor sets are fd_set; timeout is struct timeval, or the 64-bit-time
// variant with time64.
int select_impl(int nfds, void *readfds, void *writefds, void *exceptfds, void *timeout,
                bool time64);
// fds is struct pollfd, event struct epoll_event, sigmask sigset_t.
int poll_impl(void *fds, unsigned long nfds, int timeout_ms);
int epoll_ctl_impl(int epfd, int op, int fd, void *event);
int epoll_wait_impl(int epfd, void *events, int max, int timeout_ms, const void *sigmask,
                    bool with_mask);

}  // namespace vcam
