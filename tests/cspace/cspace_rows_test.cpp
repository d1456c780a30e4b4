// The vector rows of every variant this processor runs, against the
// reference rows: all 2^24 inputs of both 4:4:4 conversions, and images of
// every width from 1 to 70 (and 126) on planes that end at an inaccessible page, with
// unequal odd strides.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cspace_rows.h"
#include "framefeed/cspace.h"
#include "rows_fixture.h"

namespace {

namespace fc = framefeed::cspace;
using cspace_test::GuardedPlane;
using framefeed::simd::Variant;

// ---- vector rows against the reference rows ----

class VectorRows : public cspace_test::VariantRowsTest {};

// One row of 65536 pixels per value of the first sample: the second and third
// run through all pairs. One long row per call keeps the count of calls (and
// the time in unoptimised builds) low.
TEST_P(VectorRows, FullResolutionAllInputsMatchTheReference) {
  constexpr int kN = 65536;
  std::vector<std::uint8_t> a(kN), b(kN), c(kN), got(3 * kN), want(3 * kN);
  for (int i = 0; i < kN; ++i) {
    b[i] = static_cast<std::uint8_t>(i >> 8);
    c[i] = static_cast<std::uint8_t>(i);
  }
  std::uint8_t *g[3] = {got.data(), got.data() + kN, got.data() + 2 * kN};
  std::uint8_t *w[3] = {want.data(), want.data() + kN, want.data() + 2 * kN};
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "rgb_to_ycbcr" : "ycbcr_to_rgb");
    for (int first = 0; first < 256; ++first) {
      std::memset(a.data(), first, kN);
      if (forward) {
        rows_->rgb_to_ycbcr(a.data(), b.data(), c.data(), g[0], g[1], g[2], kN);
        ref_->rgb_to_ycbcr(a.data(), b.data(), c.data(), w[0], w[1], w[2], kN);
      } else {
        rows_->ycbcr_to_rgb(a.data(), b.data(), c.data(), g[0], g[1], g[2], kN);
        ref_->ycbcr_to_rgb(a.data(), b.data(), c.data(), w[0], w[1], w[2], kN);
      }
      if (got != want) {
        for (int i = 0; i < 3 * kN; ++i) {
          ASSERT_EQ(got[i], want[i]) << "first " << first << ", plane " << i / kN << ", inputs "
                                     << (i % kN >> 8) << ", " << (i % kN & 255);
        }
      }
    }
  }
}

enum class Conv { rgb_to_ycbcr, ycbcr_to_rgb, ycbcr422, ycbcr420 };

struct ConvCase {
  const char *name;
  Conv conv;
  int cx, cy;  // subsampling of source planes 1 and 2
};

const ConvCase kConvs[] = {{"rgb_to_ycbcr", Conv::rgb_to_ycbcr, 1, 1},
                           {"ycbcr_to_rgb", Conv::ycbcr_to_rgb, 1, 1},
                           {"ycbcr422_to_rgb", Conv::ycbcr422, 2, 1},
                           {"ycbcr420_to_rgb", Conv::ycbcr420, 2, 2}};

int convert(const fc::RowSet *rows, Conv conv, GuardedPlane *const dst[3],
            GuardedPlane *const src[3], std::int32_t w, std::int32_t h) {
  using Image = int (*)(const fc::RowSet *, std::uint8_t *, std::int32_t, std::uint8_t *,
                        std::int32_t, std::uint8_t *, std::int32_t, const std::uint8_t *,
                        std::int32_t, const std::uint8_t *, std::int32_t, const std::uint8_t *,
                        std::int32_t, std::int32_t, std::int32_t);
  const Image fns[] = {fc::rgb_to_ycbcr_image, fc::ycbcr_to_rgb_image, fc::ycbcr422_to_rgb_image,
                       fc::ycbcr420_to_rgb_image};
  return fns[static_cast<int>(conv)](rows, dst[0]->data(), dst[0]->stride(), dst[1]->data(),
                                     dst[1]->stride(), dst[2]->data(), dst[2]->stride(),
                                     src[0]->data(), src[0]->stride(), src[1]->data(),
                                     src[1]->stride(), src[2]->data(), src[2]->stride(), w, h);
}

// Every width from 1 to 70 and 126 (even where chroma is halved), heights 1 to 4
// (even for 4:2:0), rows packed or padded by odd amounts that differ per
// plane, so that rows start at every alignment. Sources are read-only and
// every plane ends at an inaccessible page: a stray read or write faults.
// The destinations' accessible bytes, padding and slack included, must
// equal those the reference rows leave.
TEST_P(VectorRows, ImagesMatchTheReferenceAtEveryWidth) {
  const int pads[][6] = {{0, 0, 0, 0, 0, 0}, {1, 5, 3, 7, 2, 9}};
  std::mt19937 rng(7);
  for (const ConvCase &cc : kConvs) {
    for (int w : cspace_test::row_widths()) {
      if (cc.cx == 2 && w % 2 != 0) continue;
      for (int h = 1; h <= 4; ++h) {
        if (cc.cy == 2 && h % 2 != 0) continue;
        for (const auto &pad : pads) {
          SCOPED_TRACE(std::string(cc.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                       (pad[0] ? " padded" : " packed"));
          GuardedPlane *src[3], *got[3], *want[3];
          std::vector<std::unique_ptr<GuardedPlane>> keep;
          for (int i = 0; i < 3; ++i) {
            const int sw = i == 0 ? w : w / cc.cx, sh = i == 0 ? h : h / cc.cy;
            keep.push_back(std::make_unique<GuardedPlane>(sw, sh, sw + pad[3 + i]));
            src[i] = keep.back().get();
            src[i]->fill(rng);
            src[i]->read_only();
            for (GuardedPlane **d : {got, want}) {
              keep.push_back(std::make_unique<GuardedPlane>(w, h, w + pad[i]));
              d[i] = keep.back().get();
            }
          }
          ASSERT_EQ(convert(ref_, cc.conv, want, src, w, h), 0);
          ASSERT_EQ(convert(rows_, cc.conv, got, src, w, h), 0);
          for (int i = 0; i < 3; ++i) ASSERT_EQ(got[i]->body(), want[i]->body()) << "plane " << i;
        }
      }
    }
  }
}

// A block is read whole before its results are written, so a destination
// may be the source row of the same pixels: any plane in 4:4:4, the luma in
// 4:2:2 and 4:2:0.
TEST_P(VectorRows, DestinationsOverSourcesOfTheSamePixels) {
  constexpr int kN = 126;  // every stage of a row, as row_widths()
  std::mt19937 rng(3);
  std::vector<std::uint8_t> src[3], want[3];
  for (int i = 0; i < 3; ++i) {
    src[i].resize(kN);
    for (std::uint8_t &v : src[i]) v = static_cast<std::uint8_t>(rng());
    want[i].assign(kN, 0);
  }
  std::vector<std::uint8_t> in[3];
  auto reset = [&] {
    for (int i = 0; i < 3; ++i) in[i] = src[i];
  };
  // 4:4:4 both ways: all three destinations over the three sources.
  for (auto [which, name] : {std::pair{&fc::RowSet::rgb_to_ycbcr, "rgb_to_ycbcr"},
                             std::pair{&fc::RowSet::ycbcr_to_rgb, "ycbcr_to_rgb"}}) {
    (ref_->*which)(src[0].data(), src[1].data(), src[2].data(), want[0].data(), want[1].data(),
                   want[2].data(), kN);
    reset();
    (rows_->*which)(in[0].data(), in[1].data(), in[2].data(), in[0].data(), in[1].data(),
                    in[2].data(), kN);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(in[i], want[i]) << name << " plane " << i;
  }
  // 4:2:2: red over the luma row (chroma in the first half of its planes).
  std::vector<std::uint8_t> g(kN), b(kN), g_want(kN), b_want(kN);
  ref_->ycbcr422_to_rgb(src[0].data(), src[1].data(), src[2].data(), want[0].data(), g_want.data(),
                        b_want.data(), kN);
  reset();
  rows_->ycbcr422_to_rgb(in[0].data(), src[1].data(), src[2].data(), in[0].data(), g.data(),
                         b.data(), kN);
  EXPECT_EQ(in[0], want[0]);
  EXPECT_EQ(g, g_want);
  EXPECT_EQ(b, b_want);
}

INSTANTIATE_TEST_SUITE_P(Variants, VectorRows, testing::ValuesIn(cspace_test::vector_variants()),
                         cspace_test::variant_name);

// ---- the choice of a variant ----

TEST(CspaceVariants, UnavailableVariantsHaveNoRowsAndFailTheConversion) {
  EXPECT_EQ(fc::rows_for(Variant::refused), nullptr);
  EXPECT_NE(fc::rows_for(Variant::scalar), nullptr);
  for (Variant v : cspace_test::vector_variants()) {
    EXPECT_EQ(fc::rows_for(v) != nullptr, framefeed::simd::available(v))
        << framefeed::simd::name(v);
  }
  std::uint8_t plane[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  std::uint8_t out[3][4] = {};
  EXPECT_EQ(fc::ycbcr_to_rgb_image(nullptr, out[0], 4, out[1], 4, out[2], 4, plane[0], 4, plane[1],
                                   4, plane[2], 4, 4, 1),
            -1);
  for (auto &row : out) {
    for (std::uint8_t v : row) EXPECT_EQ(v, 0);
  }
}

// Run as its own process with FRAMEFEED_SIMD set (see CMakeLists.txt): a
// variant this processor runs is used, any other name refuses every
// conversion with a line on stderr.
TEST(CspaceVariants, ForcedVariant) {
  const char *forced = std::getenv("FRAMEFEED_SIMD");
  if (forced == nullptr) GTEST_SKIP() << "FRAMEFEED_SIMD not set";
  testing::internal::CaptureStderr();
  const Variant v = framefeed::simd::selected();
  const std::string err = testing::internal::GetCapturedStderr();
  const Variant named = framefeed::simd::parse(forced);
  // Wide enough for the block rows: a variant taken for available wrongly
  // would run instructions this processor lacks.
  constexpr int kW = 64;
  std::uint8_t src[3][kW], dst[3][kW] = {};
  for (int x = 0; x < kW; ++x) src[0][x] = static_cast<std::uint8_t>(x + 1);
  std::memset(src[1], 128, kW);
  std::memset(src[2], 128, kW);
  const int rc = cspace_ycbcr422_to_rgb_u8(dst[0], kW, dst[1], kW, dst[2], kW, src[0], kW, src[1],
                                           kW / 2, src[2], kW / 2, kW, 1);
  std::uint8_t packed[4 * kW] = {};
  const int packed_rc = cspace_ycbcr422_to_packed_u8(packed, 4 * kW, CSPACE_PACK_BGRX32, src[0], kW,
                                                     src[1], kW / 2, src[2], kW / 2, kW, 1);
  EXPECT_EQ(packed_rc, rc);
  EXPECT_EQ(packed[4 * kW - 3], rc == 0 ? kW : 0);
  if (named != Variant::refused && framefeed::simd::available(named)) {
    EXPECT_EQ(v, named);
    EXPECT_EQ(err, "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dst[1][kW - 1], kW);
  } else {
    EXPECT_EQ(v, Variant::refused);
    EXPECT_NE(err.find(forced), std::string::npos) << err;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(dst[1][1], 0);
  }
}

}  // namespace
