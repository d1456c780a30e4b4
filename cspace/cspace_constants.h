// Every fixed-point constant of the vector rows, which compute the eight
// lookup tables instead of looking them up (the reference rows keep the
// lookups). Each table's forms stand beside it; tests/cspace proves every
// (table, form) pair entry by entry, and tools/cspace_search.cpp is the
// search that found them, for the shapes below.
//
// Affine form, all instruction sets (x the index 0..255):
//
//   value(x) = ((k * (x - c) + r) >> 15) + d
//
// where value is the table's entry, or its negation where `negated` is set
// (the two green tables, so that the green sum is formed by additions), and
// the forward chroma entries are value clamped to 0..255. The same is
// (k * x + b) >> 15 with b = r - k * c + 32768 * d. x - c is one widening
// subtract of bytes, and (X * k' + r) >> 15 with k' = k - m * 32768 in 16
// bits is one high-half multiply (r = 0: floor, as x86 pmulhw on a doubled
// factor and ARM vqdmulh; r = 16384: rounding, as pmulhrsw and vqrdmulh),
// plus m * X when |k| needs more than 15 bits.
//
// Over form (x86 luma), the index in the low byte under a high byte h:
//   entry(i) = (((i + 256 h) * f) >> 16) + d          (pmulhuw)
// Under form (x86 forward chroma), the index in the high byte over a low
// byte l, before the clamp:
//   entry(i) = (((256 i + l) * f) >> (16 + s)) - m    (pmulhuw, psrlw)
// Sse2 form (SSE2 inverse, no rounding multiply), the centred sample
// X = c - 128 as a signed byte in the high byte over a low byte l:
//   entry(c) = (((256 X + l) * f) >> 16) + a) >> s    (pmulhw, psraw),
// the green entries negated.
// Byte form (NEON by2cb), s = i - 128 as a signed byte, before the clamp:
//   entry(i) = i + ((m * s + a) >> 8)                 (vmull.s8, vaddhn)
#ifndef FRAMEFEED_CSPACE_CONSTANTS_H
#define FRAMEFEED_CSPACE_CONSTANTS_H

// Everything here has internal linkage, so that files built for other
// instruction sets share no inline code with the rest of the library.
namespace framefeed::cspace::constants {
namespace {

struct Affine {
  int c;         // centre subtracted from the index
  int k;         // slope, in units of 2^-15
  int r;         // rounding term: 0 or 16384
  int d;         // offset added after the shift
  bool negated;  // the expression gives minus the table's entry
};
struct OverForm {
  int h, f, d;
};
struct UnderForm {
  int l, f, s, m;
};
struct Sse2Form {
  int l, f, a, s;
};
struct ByteForm {
  int m, a;
};

constexpr int kShift = 15;

// ---- forward (RGB to YCbCr), indexed by a halved difference ----

// cspace_lut_rg2y
constexpr Affine rg2y{23, 19597, 0, 66, false};
constexpr OverForm rg2y_over{24, 39192, -3622};

// cspace_lut_bg2y; the same high byte as rg2y, so one constant widens both
// indices.
constexpr Affine bg2y{99, 7470, 0, 122, false};
constexpr OverForm bg2y_over{24, 14938, -1301};
static_assert(rg2y_over.h == bg2y_over.h);

// cspace_lut_ry2cr, clamped to 0..255
constexpr Affine ry2cr{22, 46743, 0, -22, false};
constexpr UnderForm ry2cr_under{117, 2921, 3, 54};

// cspace_lut_by2cb, clamped to 0..255
constexpr Affine by2cb{11, 36986, 0, -3, false};
constexpr UnderForm by2cb_under{128, 289, 0, 16};
constexpr ByteForm by2cb_byte{33, 272};  // slope 1 + 33 / 256

// The luma is rg2y + bg2y + G - 256: both offsets and the bias in one term.
constexpr int kLumaOffset = rg2y.d + bg2y.d - 256;

// ---- inverse (YCbCr to RGB), indexed by the chroma sample ----
// One rounding high multiply each on AVX2 and NEON; SSE2, which has none,
// uses its own forms, one low byte per sample kind. The AVX2 4:4:4 rows
// multiply 2 X by k / 2, which is the same affine form for an even k.

constexpr int kSse2UnderCr = 91;
constexpr int kSse2UnderCb = 72;

// cspace_lut_cr2r
constexpr Affine cr2r{128, 45942, 16384, 0, false};
constexpr Sse2Form cr2r_sse2{kSse2UnderCr, 5743, 0, 4};

// cspace_lut_cb2b
constexpr Affine cb2b{128, 58066, 16384, 0, false};
constexpr Sse2Form cb2b_sse2{kSse2UnderCb, 29033, 0, 6};

// cspace_lut_cr2g (negated)
constexpr Affine cr2g{128, -23422, 16384, 0, true};
constexpr Sse2Form cr2g_sse2{kSse2UnderCr, -2926, 12, 4};

// cspace_lut_cb2g (negated)
constexpr Affine cb2g{128, -11276, 16384, 0, true};
constexpr Sse2Form cb2g_sse2{kSse2UnderCb, -2819, 19, 5};

static_assert(cr2r.k % 2 == 0 && cb2b.k % 2 == 0 && cr2g.k % 2 == 0 && cb2g.k % 2 == 0);

}  // namespace
}  // namespace framefeed::cspace::constants

#endif
