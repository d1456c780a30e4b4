// For the tests of the converters' rows: the rows of one variant beside
// the reference rows, and planes that end just before an inaccessible page,
// so that a read or write past a plane's last byte faults.
#ifndef FRAMEFEED_TESTS_CSPACE_ROWS_FIXTURE_H
#define FRAMEFEED_TESTS_CSPACE_ROWS_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <ostream>
#include <random>
#include <vector>

#include "cspace_rows.h"

namespace framefeed::simd {
inline void PrintTo(Variant v, std::ostream *os) { *os << name(v); }
}  // namespace framefeed::simd

namespace cspace_test {

// The rows of the test's variant (rows_) and the reference rows (ref_); a
// variant this processor cannot run is skipped.
class VariantRowsTest : public testing::TestWithParam<framefeed::simd::Variant> {
 protected:
  void SetUp() override {
    rows_ = framefeed::cspace::rows_for(GetParam());
    ref_ = framefeed::cspace::rows_for(framefeed::simd::Variant::scalar);
    if (rows_ == nullptr) GTEST_SKIP() << framefeed::simd::name(GetParam()) << " not available";
  }
  const framefeed::cspace::RowSet *rows_ = nullptr;
  const framefeed::cspace::RowSet *ref_ = nullptr;
};

// The widths of the every-width tests: 1 to 70, and 126. Vector rows run
// blocks of 16 or 32 pixels, the forward NEON rows steps of 64 and 32 before
// their 16-pixel blocks; 126 = 64 + 32 + 16 + 14 passes through every one of
// those stages and the reference tail.
inline std::vector<int> row_widths() {
  std::vector<int> widths;
  for (int w = 1; w <= 70; ++w) widths.push_back(w);
  widths.push_back(126);
  return widths;
}

// A plane whose last byte lies just before a page that cannot be touched;
// bytes in front of it on the first page are accessible slack.
class GuardedPlane {
 public:
  GuardedPlane(std::int32_t row_bytes, std::int32_t rows, std::int32_t stride)
      : stride_(stride), bytes_(static_cast<std::size_t>(rows - 1) * stride + row_bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    body_ = (bytes_ + page - 1) / page * page;
    map_size_ = body_ + page;
    void *m = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<std::uint8_t *>(m);
    if (mprotect(base_ + body_, page, PROT_NONE) != 0) throw std::bad_alloc();
  }
  ~GuardedPlane() { munmap(base_, map_size_); }
  GuardedPlane(const GuardedPlane &) = delete;
  GuardedPlane &operator=(const GuardedPlane &) = delete;

  std::uint8_t *data() { return base_ + body_ - bytes_; }
  std::int32_t stride() const { return stride_; }
  // The whole accessible body, slack and row padding included.
  std::vector<std::uint8_t> body() const { return {base_, base_ + body_}; }
  void fill(std::mt19937 &rng) {
    for (std::size_t i = 0; i < body_; ++i) base_[i] = static_cast<std::uint8_t>(rng());
  }
  void read_only() { ASSERT_EQ(mprotect(base_, body_, PROT_READ), 0); }

 private:
  std::int32_t stride_;
  std::size_t bytes_, body_ = 0, map_size_ = 0;
  std::uint8_t *base_ = nullptr;
};

}  // namespace cspace_test

#endif
