// Raster-memory library stand-in (libqpix.so.0): aligned pixel buffers and
// the row-stride rule, with counters that the development header exposes.
#include "qpix.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>

#include "qpix_debug.h"

#ifndef QPIX_ALIGNMENT
#define QPIX_ALIGNMENT 16
#endif

namespace {

constexpr int kRowAlignment = QPIX_ALIGNMENT;
static_assert(kRowAlignment > 0 && (kRowAlignment & (kRowAlignment - 1)) == 0,
              "the row alignment must be a power of two");

// Buffers are aligned for the rows and for any object a caller may put there.
constexpr size_t kBufferAlignment = static_cast<size_t>(kRowAlignment) > alignof(std::max_align_t)
                                        ? static_cast<size_t>(kRowAlignment)
                                        : alignof(std::max_align_t);
static_assert(kBufferAlignment % sizeof(void *) == 0,
              "posix_memalign needs a multiple of the pointer size");

std::atomic<int> g_initialized{0};
std::atomic<int> g_outstanding{0};
std::atomic<int> g_fail_countdown{0};  // > 0: the call that brings it to 0 fails

// True for the call that an armed failure injection picks.
bool injected_failure() {
  int n = g_fail_countdown.load(std::memory_order_relaxed);
  while (n > 0) {
    if (g_fail_countdown.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return n == 1;
  }
  return false;
}

}  // namespace

extern "C" {

int qpix_initialize(void) {
  g_initialized.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

// Every terminate must match an initialize; an unmatched one is refused.
int qpix_terminate(void) {
  int n = g_initialized.load(std::memory_order_relaxed);
  while (n > 0) {
    if (g_initialized.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return 0;
  }
  return -1;
}

// n rounded up to the row alignment. A row too long to round up without
// passing INT_MAX keeps its length: the stride is never shorter than the row.
int qpix_align(int n) {
  if (n <= 0) return n;
  if (n > INT_MAX - (kRowAlignment - 1)) return n;
  return (n + (kRowAlignment - 1)) & ~(kRowAlignment - 1);
}

void *qpix_malloc(size_t size, int flags) {
  if (injected_failure()) {
    errno = ENOMEM;
    return nullptr;
  }
  if (flags != 0) {
    errno = EINVAL;
    return nullptr;
  }
  void *p = nullptr;
  // One byte at least, so that every successful call gives a distinct buffer.
  const int r = posix_memalign(&p, kBufferAlignment, size ? size : 1);
  if (r != 0) {
    errno = r;
    return nullptr;
  }
  g_outstanding.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void qpix_free(void *buffer) {
  if (!buffer) return;
  g_outstanding.fetch_sub(1, std::memory_order_relaxed);
  std::free(buffer);
}

int qpix_debug_outstanding(void) { return g_outstanding.load(std::memory_order_relaxed); }

void qpix_debug_fail_malloc(int nth) {
  g_fail_countdown.store(nth > 0 ? nth : 0, std::memory_order_release);
}

}  // extern "C"
