// Lookup tables of the colour-space converters, generated at compile time.
//
// Full-range YCbCr (JFIF) with the BT.601 luma weights Kr = 0.299 and
// Kb = 0.114 (Kg = 1 - Kr - Kb = 0.587), chroma centred on 128:
//   Y  = G + Kr (R - G) + Kb (B - G)
//   Cb = 128 + (B - Y) / (2 (1 - Kb)),  Cr = 128 + (R - Y) / (2 (1 - Kr))
//   R  = Y + 2 (1 - Kr) (Cr - 128),     B  = Y + 2 (1 - Kb) (Cb - 128)
//   G  = Y - (2 (1 - Kb) Kb / Kg) (Cb - 128) - (2 (1 - Kr) Kr / Kg) (Cr - 128)
// Every entry is its formula in double precision, rounded to the nearest
// integer with halves away from zero; forward chroma entries are clamped.
#include "framefeed/cspace.h"

#include <cstdint>

namespace {

// Rounds to the nearest integer, halves away from zero. Exact for the small
// magnitudes used here: the fraction x - trunc(x) is computed without error.
constexpr double round_half_away(double x) {
  const double whole = static_cast<double>(static_cast<std::int64_t>(x));  // trunc
  const double frac = x - whole;
  if (frac >= 0.5) return whole + 1.0;
  if (frac <= -0.5) return whole - 1.0;
  return whole;
}

// Narrows a rounded value to T; a value outside [lo, hi] is not a constant
// expression, so a wrong formula fails the build instead of wrapping.
template <typename T>
constexpr T narrow(double v, double lo, double hi) {
  if (v < lo || v > hi) throw "table entry out of range";
  return static_cast<T>(v);
}

constexpr double clamp_u8(double v) { return v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v); }

// Forward tables are indexed by (d + 256) >> 1 for a difference d of two
// samples (-255..255); index i covers 2i - 256 and 2i - 255 and its entry is
// computed for the larger one.
constexpr double halved_diff(int i) { return 2.0 * i - 255.0; }

constexpr std::uint8_t rg2y(int i) {
  return narrow<std::uint8_t>(round_half_away(128.0 + 0.299 * halved_diff(i)), 0, 255);  // Kr
}
constexpr std::uint8_t bg2y(int i) {
  return narrow<std::uint8_t>(round_half_away(128.0 + 0.114 * halved_diff(i)), 0, 255);  // Kb
}
constexpr std::uint8_t ry2cr(int i) {
  // 0.5 / 0.701 = 1 / (2 (1 - Kr))
  return narrow<std::uint8_t>(clamp_u8(round_half_away(128.0 + (0.5 / 0.701) * halved_diff(i))), 0,
                              255);
}
constexpr std::uint8_t by2cb(int i) {
  // 0.5 / 0.886 = 1 / (2 (1 - Kb))
  return narrow<std::uint8_t>(clamp_u8(round_half_away(128.0 + (0.5 / 0.886) * halved_diff(i))), 0,
                              255);
}

// Inverse tables are indexed by the chroma sample itself.
constexpr std::int16_t cr2r(int i) {
  return narrow<std::int16_t>(round_half_away(1.402 * (i - 128)), -32768, 32767);  // 2 (1 - Kr)
}
constexpr std::int16_t cb2b(int i) {
  return narrow<std::int16_t>(round_half_away(1.772 * (i - 128)), -32768, 32767);  // 2 (1 - Kb)
}
constexpr std::int8_t cr2g(int i) {
  // 0.714136 = 2 (1 - Kr) Kr / Kg = 1.402 * 0.299 / 0.587
  return narrow<std::int8_t>(round_half_away(0.714136 * (i - 128)), -128, 127);
}
constexpr std::int8_t cb2g(int i) {
  // 0.344136 = 2 (1 - Kb) Kb / Kg = 1.772 * 0.114 / 0.587
  return narrow<std::int8_t>(round_half_away(0.344136 * (i - 128)), -128, 127);
}

}  // namespace

// All 256 entries F(0) .. F(255) of a table.
#define CSPACE_E4(F, i) F(i), F(i + 1), F(i + 2), F(i + 3)
#define CSPACE_E16(F, i) \
  CSPACE_E4(F, i), CSPACE_E4(F, i + 4), CSPACE_E4(F, i + 8), CSPACE_E4(F, i + 12)
#define CSPACE_E64(F, i) \
  CSPACE_E16(F, i), CSPACE_E16(F, i + 16), CSPACE_E16(F, i + 32), CSPACE_E16(F, i + 48)
#define CSPACE_E256(F) CSPACE_E64(F, 0), CSPACE_E64(F, 64), CSPACE_E64(F, 128), CSPACE_E64(F, 192)

extern "C" {
constexpr std::uint8_t cspace_lut_rg2y[256] = {CSPACE_E256(rg2y)};
constexpr std::uint8_t cspace_lut_bg2y[256] = {CSPACE_E256(bg2y)};
constexpr std::uint8_t cspace_lut_ry2cr[256] = {CSPACE_E256(ry2cr)};
constexpr std::uint8_t cspace_lut_by2cb[256] = {CSPACE_E256(by2cb)};
constexpr std::int16_t cspace_lut_cr2r[256] = {CSPACE_E256(cr2r)};
constexpr std::int16_t cspace_lut_cb2b[256] = {CSPACE_E256(cb2b)};
constexpr std::int8_t cspace_lut_cr2g[256] = {CSPACE_E256(cr2g)};
constexpr std::int8_t cspace_lut_cb2g[256] = {CSPACE_E256(cb2g)};
}

#undef CSPACE_E256
#undef CSPACE_E64
#undef CSPACE_E16
#undef CSPACE_E4

// The only exact halves of the rules (1.772 * -125 and 1.772 * 125), which
// the rounding must take away from zero.
static_assert(cspace_lut_cb2b[3] == -222 && cspace_lut_cb2b[253] == 222);
// A zero difference lands on index 128, computed for d = +1.
static_assert(cspace_lut_rg2y[128] == 128 && cspace_lut_ry2cr[128] == 129);
