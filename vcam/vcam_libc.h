// The virtual camera's way to libc: the next definitions of the names it
// interposes, and the guard that sends the camera's own calls straight there.
#pragma once

#include <pthread.h>
#include <sys/mman.h>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Linux 4.17 and later; older headers lack the name.
#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace vcam {

struct Libc {
  using open_fn = int (*)(const char *, int, ...);
  using open2_fn = int (*)(const char *, int);
  using close_fn = int (*)(int);
  using ioctl_fn = int (*)(int, unsigned long, ...);
  using mmap_fn = void *(*)(void *, std::size_t, int, int, int, long);
  using mmap64_fn = void *(*)(void *, std::size_t, int, int, int, std::int64_t);
  using munmap_fn = int (*)(void *, std::size_t);
  using select_fn = int (*)(int, void *, void *, void *, void *);
  using poll_fn = int (*)(void *, unsigned long, int);
  using epoll_ctl_fn = int (*)(int, int, int, void *);
  using epoll_wait_fn = int (*)(int, void *, int, int);
  using epoll_pwait_fn = int (*)(int, void *, int, int, const void *);

  open_fn open;
  open_fn open64;
  open2_fn open_2;
  open2_fn open64_2;
  close_fn close;
  ioctl_fn ioctl;
  ioctl_fn ioctl_time64;
  mmap_fn mmap;
  mmap64_fn mmap64;
  munmap_fn munmap;
  select_fn select;
  select_fn select64;
  poll_fn poll_;
  epoll_ctl_fn epoll_ctl;
  epoll_wait_fn epoll_wait;
  epoll_pwait_fn epoll_pwait;

  // poll with the system's types.
  template <typename Fd>
  int poll(Fd *fds, std::size_t n, int ms) const {
    return poll_(fds, static_cast<unsigned long>(n), ms);
  }

  Libc();
};

const Libc &libc();

// Calls that the camera's own work makes while it holds its lock (a
// sanitizer's report, an allocator's mapping) go straight to libc: the lock
// is not recursive, and such calls never concern the camera's devices.
extern thread_local int lock_held_here;

class StateMutex {
 public:
  void lock() {
    mu_.lock();
    ++lock_held_here;
  }
  void unlock() {
    --lock_held_here;
    mu_.unlock();
  }
  // Waits for a signal of cond, the mutex released meanwhile: held on
  // entry and return. (A pthread condition: std::condition_variable_any
  // would leave template instances among the exported names.)
  void wait(pthread_cond_t &cond) {
    --lock_held_here;
    pthread_cond_wait(&cond, mu_.native_handle());
    ++lock_held_here;
  }

 private:
  std::mutex mu_;
};

}  // namespace vcam
