/*
 * Checks the rounding of row strides, the handing out and release of raster buffers, the injected
 * allocation failure and the pairing of initialize with terminate. The allocation tests read the
 * outstanding count first and compare against that value, not zero, so buffers held elsewhere do
 * not disturb them. Each of these tests brings the count back to where it began.
 */
#include <gtest/gtest.h>
#include <qpix.h>
#include <qpix_debug.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#ifndef QPIX_ALIGNMENT
// The expected strides are computed from this value, so it has to agree with the alignment
// qpix_align rounds to.
#define QPIX_ALIGNMENT 16
#endif

namespace {

constexpr int kA = QPIX_ALIGNMENT;

TEST(Qpix, AlignRoundsUpAndNeverShortens) {
  const struct {
    int n;
    int stride;
  } cases[] = {
      {INT_MIN, INT_MIN},
      {-5, -5},
      {0, 0},
      {1, kA},
      {kA - 1, kA},
      {kA, kA},
      {kA + 1, 2 * kA},
      {640, (640 + kA - 1) / kA * kA},
      {INT_MAX - kA + 1, INT_MAX - kA + 1},  // already a multiple
      {INT_MAX - kA + 2, INT_MAX - kA + 2},  // rounding would pass INT_MAX: kept
      {INT_MAX, INT_MAX},
  };
  for (const auto &c : cases) EXPECT_EQ(qpix_align(c.n), c.stride) << "n " << c.n;
  // Together the three checks pin the smallest multiple not below n: with an alignment of 16, 17
  // must give 32, which is 15 more and so still under 16.
  for (int n = 1; n < 4 * kA; ++n) {
    const int s = qpix_align(n);
    EXPECT_GE(s, n);
    EXPECT_LT(s - n, kA);
    EXPECT_EQ(s % kA, 0) << n;
  }
}

TEST(Qpix, BuffersAreAlignedDistinctAndUsable) {
  // The stricter of the two alignments, since a buffer must suit both raster rows and any ordinary
  // object.
  const size_t align =
      kA > static_cast<int>(alignof(std::max_align_t)) ? kA : alignof(std::max_align_t);
  const int before = qpix_debug_outstanding();
  std::vector<void *> buffers;
  std::set<void *> distinct;
  // Size 0 comes twice to show that even empty requests get non-null pointers of their own.
  for (size_t size : {size_t{0}, size_t{0}, size_t{1}, size_t{15}, size_t{17}, size_t{640 * 480}}) {
    void *p = qpix_malloc(size, 0);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << size;
    std::memset(p, 0xab, size);
    buffers.push_back(p);
    distinct.insert(p);
  }
  // The buffers are all still held here and a set drops repeats, so equal sizes mean no address
  // was handed out twice.
  EXPECT_EQ(distinct.size(), buffers.size());
  EXPECT_EQ(qpix_debug_outstanding(), before + static_cast<int>(buffers.size()));
  for (void *p : buffers) qpix_free(p);
  qpix_free(nullptr);
  EXPECT_EQ(qpix_debug_outstanding(), before);
}

TEST(Qpix, RefusesFlags) {
  const int before = qpix_debug_outstanding();
  EXPECT_EQ(qpix_malloc(16, 1), nullptr);
  EXPECT_EQ(qpix_malloc(16, -1), nullptr);
  EXPECT_EQ(qpix_debug_outstanding(), before);
}

TEST(Qpix, InjectedFailureFiresOnceOnTheNthCall) {
  const int before = qpix_debug_outstanding();
  // The third call from here fails: a and b pass, c is null, and d succeeds because the failure is
  // spent. That leaves three buffers to count and free.
  qpix_debug_fail_malloc(3);
  void *a = qpix_malloc(8, 0);
  void *b = qpix_malloc(8, 0);
  void *c = qpix_malloc(8, 0);
  void *d = qpix_malloc(8, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(qpix_debug_outstanding(), before + 3);
  qpix_free(a);
  qpix_free(b);
  qpix_free(d);

  qpix_debug_fail_malloc(1);
  EXPECT_EQ(qpix_malloc(8, 0), nullptr);

  qpix_debug_fail_malloc(1);
  qpix_debug_fail_malloc(0);  // cancelled
  void *e = qpix_malloc(8, 0);
  EXPECT_NE(e, nullptr);
  qpix_free(e);
  EXPECT_EQ(qpix_debug_outstanding(), before);
}

TEST(Qpix, TerminateMatchesInitialize) {
  EXPECT_EQ(qpix_initialize(), 0);
  EXPECT_EQ(qpix_initialize(), 0);
  EXPECT_EQ(qpix_terminate(), 0);
  EXPECT_EQ(qpix_terminate(), 0);
  EXPECT_EQ(qpix_terminate(), -1);  // unmatched
  // The refused terminate must not push the count below zero, or this new pair would not balance.
  EXPECT_EQ(qpix_initialize(), 0);
  EXPECT_EQ(qpix_terminate(), 0);
}

}  // namespace
