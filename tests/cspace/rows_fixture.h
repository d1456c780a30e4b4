// For the tests of the rows: the rows of one variant beside the reference
// rows, and planes between inaccessible pages, so that a read or write past
// a plane's last byte (or before its first) faults.
#ifndef FRAMEFEED_TESTS_CSPACE_ROWS_FIXTURE_H
#define FRAMEFEED_TESTS_CSPACE_ROWS_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <ostream>
#include <random>
#include <span>
#include <string>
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

// The vector variants: every variant but the plain rows.
inline std::span<const framefeed::simd::Variant> vector_variants() {
  return std::span(framefeed::simd::kAllVariants).subspan(1);
}

// Names a variant's instance of a suite after the variant.
inline std::string variant_name(const testing::TestParamInfo<framefeed::simd::Variant> &info) {
  return framefeed::simd::name(info.param);
}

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

// Where a plane lies: against the inaccessible page after it (a read or
// write past its last byte faults), or `offset` bytes after the
// inaccessible page before it (one before its first byte faults; odd
// offsets give unaligned planes).
struct Placement {
  bool at_end = true;
  std::size_t offset = 0;
};

// A plane of `rows` rows at `stride` between two pages that cannot be
// touched; the other bytes of its pages are accessible slack.
class GuardedPlane {
 public:
  GuardedPlane(std::int32_t row_bytes, std::int32_t rows, std::int32_t stride, Placement place = {})
      : stride_(stride), bytes_(static_cast<std::size_t>(rows - 1) * stride + row_bytes) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    body_ = (bytes_ + place.offset + page_ - 1) / page_ * page_;
    map_size_ = body_ + 2 * page_;
    void *m = mmap(nullptr, map_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<std::uint8_t *>(m);
    if (mprotect(body_start(), body_, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
    data_ = place.at_end ? body_start() + body_ - bytes_ : body_start() + place.offset;
  }
  ~GuardedPlane() { munmap(base_, map_size_); }
  GuardedPlane(const GuardedPlane &) = delete;
  GuardedPlane &operator=(const GuardedPlane &) = delete;

  std::uint8_t *data() { return data_; }
  std::int32_t stride() const { return stride_; }
  // The whole accessible body, slack and row padding included.
  std::vector<std::uint8_t> body() const { return {body_start(), body_start() + body_}; }
  // The index in body() of the plane's first byte.
  std::size_t lead() const { return static_cast<std::size_t>(data_ - body_start()); }
  void fill(std::mt19937 &rng) {
    for (std::size_t i = 0; i < body_; ++i) body_start()[i] = static_cast<std::uint8_t>(rng());
  }
  void fill(std::uint8_t value) { std::fill(body_start(), body_start() + body_, value); }
  void read_only() { ASSERT_EQ(mprotect(body_start(), body_, PROT_READ), 0); }

 private:
  std::uint8_t *body_start() const { return base_ + page_; }

  std::int32_t stride_;
  std::size_t bytes_, page_ = 0, body_ = 0, map_size_ = 0;
  std::uint8_t *base_ = nullptr, *data_ = nullptr;
};

}  // namespace cspace_test

#endif
