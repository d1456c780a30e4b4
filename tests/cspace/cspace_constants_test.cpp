// Every fixed-point form of the vector rows against the table it stands
// for, entry by entry: one case per (table, form) pair of
// cspace_constants.h, evaluated exactly as its instructions do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "cspace_constants.h"
#include "framefeed/cspace.h"

namespace {

namespace k = framefeed::cspace::constants;

int clamp8(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, 255)); }

// Arithmetic shift right, as the vector instructions do it (floor).
std::int64_t floor_shift(std::int64_t v, int s) { return v >= 0 ? v >> s : -((-v - 1) >> s) - 1; }

std::int64_t affine(const k::Affine &a, int x) {
  return floor_shift(std::int64_t{a.k} * (x - a.c) + a.r, k::kShift) + a.d;
}

struct FormCase {
  std::string name;
  const void *table;  // for the message only
  std::function<int(int)> entry;
  std::function<std::int64_t(int)> form;  // the form's value for index i
};

template <const auto &T>
int entry(int i) {
  return T[i];
}

// Forward chroma entries are the form's value clamped; the green inverse
// forms give minus the entry.
std::vector<FormCase> cases() {
  using framefeed::cspace::constants::Affine;
  auto aff = [](const Affine &a, bool clamped) {
    return [a, clamped](int x) -> std::int64_t {
      std::int64_t v = affine(a, x);
      if (a.negated) v = -v;
      return clamped ? clamp8(v) : v;
    };
  };
  auto over = [](const k::OverForm &f) {
    return [f](int i) -> std::int64_t {
      const std::uint32_t lane = static_cast<std::uint32_t>(i + 256 * f.h);
      EXPECT_LT(lane, 65536u);
      return ((lane * static_cast<std::uint32_t>(f.f)) >> 16) + f.d;
    };
  };
  auto under = [](const k::UnderForm &f) {
    return [f](int i) -> std::int64_t {
      const std::uint32_t lane = static_cast<std::uint32_t>(256 * i + f.l);
      return clamp8(
          static_cast<std::int64_t>((lane * static_cast<std::uint32_t>(f.f)) >> 16 >> f.s) - f.m);
    };
  };
  auto sse2 = [](const k::Sse2Form &f, bool negated) {
    return [f, negated](int c) -> std::int64_t {
      const std::int16_t x = static_cast<std::int16_t>(256 * (c - 128) + f.l);  // signed lane
      const std::int64_t q = floor_shift(std::int64_t{x} * f.f, 16);
      const std::int64_t v = floor_shift(q + f.a, f.s);
      return negated ? -v : v;
    };
  };
  auto byte = [](const k::ByteForm &f) {
    return [f](int i) -> std::int64_t {
      const int s = i - 128;
      const std::int64_t t = floor_shift(std::int64_t{f.m} * s + f.a, 8);
      EXPECT_TRUE(t >= -128 && t <= 127) << "the narrowed term of " << i << " leaves a byte";
      return clamp8(i + t);
    };
  };
  return {
      {"rg2y affine", cspace_lut_rg2y, entry<cspace_lut_rg2y>, aff(k::rg2y, false)},
      {"rg2y over", cspace_lut_rg2y, entry<cspace_lut_rg2y>, over(k::rg2y_over)},
      {"bg2y affine", cspace_lut_bg2y, entry<cspace_lut_bg2y>, aff(k::bg2y, false)},
      {"bg2y over", cspace_lut_bg2y, entry<cspace_lut_bg2y>, over(k::bg2y_over)},
      {"ry2cr affine", cspace_lut_ry2cr, entry<cspace_lut_ry2cr>, aff(k::ry2cr, true)},
      {"ry2cr under", cspace_lut_ry2cr, entry<cspace_lut_ry2cr>, under(k::ry2cr_under)},
      {"by2cb affine", cspace_lut_by2cb, entry<cspace_lut_by2cb>, aff(k::by2cb, true)},
      {"by2cb under", cspace_lut_by2cb, entry<cspace_lut_by2cb>, under(k::by2cb_under)},
      {"by2cb byte", cspace_lut_by2cb, entry<cspace_lut_by2cb>, byte(k::by2cb_byte)},
      {"cr2r affine", cspace_lut_cr2r, entry<cspace_lut_cr2r>, aff(k::cr2r, false)},
      {"cr2r sse2", cspace_lut_cr2r, entry<cspace_lut_cr2r>, sse2(k::cr2r_sse2, false)},
      {"cb2b affine", cspace_lut_cb2b, entry<cspace_lut_cb2b>, aff(k::cb2b, false)},
      {"cb2b sse2", cspace_lut_cb2b, entry<cspace_lut_cb2b>, sse2(k::cb2b_sse2, false)},
      {"cr2g affine", cspace_lut_cr2g, entry<cspace_lut_cr2g>, aff(k::cr2g, false)},
      {"cr2g sse2", cspace_lut_cr2g, entry<cspace_lut_cr2g>, sse2(k::cr2g_sse2, true)},
      {"cb2g affine", cspace_lut_cb2g, entry<cspace_lut_cb2g>, aff(k::cb2g, false)},
      {"cb2g sse2", cspace_lut_cb2g, entry<cspace_lut_cb2g>, sse2(k::cb2g_sse2, true)},
  };
}

TEST(CspaceConstants, EveryFormGivesEveryEntryOfItsTable) {
  for (const FormCase &c : cases()) {
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(c.form(i), c.entry(i)) << c.name << ", index " << i;
    }
  }
}

// The affine forms' folded shape (k x + b) >> 15, which some rows use,
// is the same expression.
TEST(CspaceConstants, AffineFormsFoldTheirCentre) {
  for (const k::Affine &a :
       {k::rg2y, k::bg2y, k::ry2cr, k::by2cb, k::cr2r, k::cb2b, k::cr2g, k::cb2g}) {
    const std::int64_t b = a.r - std::int64_t{a.k} * a.c + (std::int64_t{1} << k::kShift) * a.d;
    for (int x = 0; x < 256; ++x) {
      ASSERT_EQ(floor_shift(std::int64_t{a.k} * x + b, k::kShift), affine(a, x)) << "k " << a.k;
    }
  }
}

// The vector rows add the luma terms to G modulo 256, without a clamp: no
// pixel's sum rg2y + bg2y + G - 256 leaves 0..255. For a given G both
// indices range over (256 - G) / 2 .. (511 - G) / 2 independently, so the
// extremes of each table over that range bound the sum.
TEST(CspaceConstants, LumaSumNeedsNoClamp) {
  for (int g = 0; g < 256; ++g) {
    const int first = (256 - g) >> 1, last = (511 - g) >> 1;
    auto extremes = [&](const std::uint8_t *t) {
      return std::minmax_element(t + first, t + last + 1);
    };
    const auto [rg_min, rg_max] = extremes(cspace_lut_rg2y);
    const auto [bg_min, bg_max] = extremes(cspace_lut_bg2y);
    EXPECT_GE(*rg_min + *bg_min + g - 256, 0) << "G " << g;
    EXPECT_LE(*rg_max + *bg_max + g - 256, 255) << "G " << g;
  }
}

}  // namespace
