// What the virtual camera's tests do as a client of the device calls.
#pragma once

#include <sys/select.h>

#include <cstdint>

namespace vcam_test {

// A by-value request argument.
inline void *val(std::uint32_t v) {
  return reinterpret_cast<void *>(static_cast<std::uintptr_t>(v));
}

// Waits without a time limit until the descriptor is readable.
inline int wait_readable(int fd) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  return select(fd + 1, &set, nullptr, nullptr, nullptr);
}

}  // namespace vcam_test
