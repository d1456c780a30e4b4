// The eight lookup tables as fixed-point affine expressions of their index,
// for the vector rows, which compute table entries instead of looking them
// up (the reference rows keep the lookups).
//
// For each table, with x its index (0..255) and integer arithmetic:
//
//   value(x) = ((k * (x - c) + r) >> 15) + d
//
// where value is the table's entry, or its negation where `negated` is set
// (the two green tables, so that the green sum is formed by additions), and
// the forward chroma entries are value clamped to 0..255. The same is
// (k * x + b) >> 15 with b = r - k * c + 32768 * d. The constants come from
// a search over k, c and the rounding term r; a test proves every entry.
//
// Why this shape: x - c is one widening subtract of bytes, and
// (X * k' + r) >> 15 with k' = k - m * 32768 in 16 bits is one high-half
// multiply (r = 0: floor, as x86 pmulhw on a doubled factor and ARM vqdmulh;
// r = 16384: rounding, as pmulhrsw and vqrdmulh), plus m * X when |k| needs
// more than 15 bits. The forward tables need an odd centre c and an offset d;
// the inverse ones centre on 128 and need no offset.
#ifndef FRAMEFEED_CSPACE_AFFINE_H
#define FRAMEFEED_CSPACE_AFFINE_H

// Everything here has internal linkage, so that files built for other
// instruction sets share no inline code with the rest of the library.
namespace framefeed::cspace::affine {
namespace {

struct Affine {
  int c;         // centre subtracted from the index
  int k;         // slope, in units of 2^-15
  int r;         // rounding term: 0 or 16384
  int d;         // offset added after the shift
  bool negated;  // the expression gives minus the table's entry
};

constexpr int kShift = 15;

// Forward (RGB to YCbCr), indexed by a halved difference.
constexpr Affine rg2y{23, 19597, 0, 66, false};
constexpr Affine bg2y{99, 7470, 0, 122, false};
constexpr Affine ry2cr{22, 46743, 0, -22, false};  // clamped to 0..255
constexpr Affine by2cb{11, 36986, 0, -3, false};   // clamped to 0..255

// Inverse (YCbCr to RGB), indexed by the chroma sample: one rounding high
// multiply each on AVX2 and NEON. SSE2, which has none, evaluates the same
// entries in forms of its own (cspace_row_sse2.cpp).
constexpr Affine cr2r{128, 45942, 16384, 0, false};
constexpr Affine cb2b{128, 58066, 16384, 0, false};
constexpr Affine cr2g{128, -23422, 16384, 0, true};
constexpr Affine cb2g{128, -11276, 16384, 0, true};

// The luma is rg2y + bg2y + G - 256: both offsets and the bias in one term.
constexpr int kLumaOffset = rg2y.d + bg2y.d - 256;

}  // namespace
}  // namespace framefeed::cspace::affine

#endif
