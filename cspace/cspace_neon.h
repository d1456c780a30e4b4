// NEON block arithmetic of the colour-space rows (32-bit ARM), shared by
// the planar rows (cspace_row_neon.cpp) and the packed ones
// (cspace_packed_neon.cpp). Built with -mfpu=neon and called only when the
// kernel reports NEON (AT_HWCAP), so the library still runs on an ARMv7
// without it: everything here has internal linkage.
//
// Arithmetic in 16-bit lanes: vsubl widens a byte and subtracts a table's
// centre in one instruction, vqdmulh and vqrdmulh are the floor and rounding
// forms of (X * k + r) >> 15, vaddw adds the luma bytes, vqmovun narrows
// with the clamp to 0..255. vhsub gives a halved difference as a signed byte,
// the forward index minus 128. 4:2:2 and 4:2:0 load luma deinterleaved
// (vld2), so one chroma term serves the even and the odd pixel of a pair
// without spreading it.
#ifndef FRAMEFEED_CSPACE_NEON_H
#define FRAMEFEED_CSPACE_NEON_H

#include <arm_neon.h>

#include <cstdint>

#include "cspace_constants.h"

namespace framefeed::cspace {
namespace {

struct Terms {
  int16x8_t r, g, b;
};

inline int16x8_t centred(uint8x8_t c) { return vreinterpretq_s16_u16(vsubl_u8(c, vdup_n_u8(128))); }

// The four inverse slopes in one d register, for the by-lane multiplies
// (lane 0 cr2r, 1 cb2b, 2 cr2g, 3 cb2g; the first two less 2^15).
inline int16x4_t inverse_slopes() {
  using constants::cb2b;
  using constants::cb2g;
  using constants::cr2g;
  using constants::cr2r;
  static_assert(cr2r.c == 128 && cb2b.c == 128 && cr2g.c == 128 && cb2g.c == 128);
  static_assert(cr2r.r == 16384 && cb2b.r == 16384 && cr2g.r == 16384 && cb2g.r == 16384);
  static_assert(cr2r.d == 0 && cb2b.d == 0 && cr2g.d == 0 && cb2g.d == 0);
  static_assert(cr2g.negated && cb2g.negated && !cr2r.negated && !cb2b.negated);
  static_assert(cr2r.k >= 32768 && cr2r.k < 65536 && cb2b.k >= 32768 && cb2b.k < 65536);
  static_assert(cr2g.k > -32768 && cr2g.k < 0 && cb2g.k > -32768 && cb2g.k < 0);
  const std::int16_t k[4] = {static_cast<std::int16_t>(cr2r.k - 32768),
                             static_cast<std::int16_t>(cb2b.k - 32768),
                             static_cast<std::int16_t>(cr2g.k), static_cast<std::int16_t>(cb2g.k)};
  return vld1_s16(k);
}

inline Terms chroma_terms(uint8x8_t cb, uint8x8_t cr, int16x4_t k) {
  const int16x8_t xb = centred(cb);
  const int16x8_t xr = centred(cr);
  Terms t;
  t.r = vaddq_s16(xr, vqrdmulhq_lane_s16(xr, k, 0));
  t.b = vaddq_s16(xb, vqrdmulhq_lane_s16(xb, k, 1));
  t.g = vaddq_s16(vqrdmulhq_lane_s16(xr, k, 2), vqrdmulhq_lane_s16(xb, k, 3));
  return t;
}

inline int16x8_t plus_luma16(int16x8_t term, uint8x8_t luma) {
  return vreinterpretq_s16_u16(vaddw_u8(vreinterpretq_u16_s16(term), luma));
}

inline uint8x8_t plus_luma(int16x8_t term, uint8x8_t luma) {
  return vqmovun_s16(plus_luma16(term, luma));
}

inline uint8x8x3_t put(const Terms &t, uint8x8_t luma) {
  return {{plus_luma(t.r, luma), plus_luma(t.g, luma), plus_luma(t.b, luma)}};
}

// Even and odd pixels of 16, sharing the terms of 8 chroma samples.
inline void put_pairs(const Terms &t, uint8x8x2_t luma, std::uint8_t *r, std::uint8_t *g,
                      std::uint8_t *b) {
  const uint8x8x3_t even = put(t, luma.val[0]);
  const uint8x8x3_t odd = put(t, luma.val[1]);
  vst2_u8(r, (uint8x8x2_t{{even.val[0], odd.val[0]}}));
  vst2_u8(g, (uint8x8x2_t{{even.val[1], odd.val[1]}}));
  vst2_u8(b, (uint8x8x2_t{{even.val[2], odd.val[2]}}));
}

// The forward slopes in one d register (lane 0 rg2y, 1 bg2y, 2 by2cb and
// 3 ry2cr, the last two less 2^15: their slope holds X once). by2cb's lane
// is unused: cb_block has a cheaper exact form.
inline int16x4_t forward_slopes() {
  using constants::bg2y;
  using constants::by2cb;
  using constants::rg2y;
  using constants::ry2cr;
  static_assert(rg2y.r == 0 && bg2y.r == 0 && by2cb.r == 0 && ry2cr.r == 0);
  static_assert(!rg2y.negated && !bg2y.negated && !by2cb.negated && !ry2cr.negated);
  static_assert(rg2y.k > 0 && rg2y.k < 32768 && bg2y.k > 0 && bg2y.k < 32768);
  static_assert(by2cb.k >= 32768 && by2cb.k < 65536 && ry2cr.k >= 32768 && ry2cr.k < 65536);
  const std::int16_t k[4] = {static_cast<std::int16_t>(rg2y.k), static_cast<std::int16_t>(bg2y.k),
                             static_cast<std::int16_t>(by2cb.k - 32768),
                             static_cast<std::int16_t>(ry2cr.k - 32768)};
  return vld1_s16(k);
}

// The low bytes of the 16-bit lanes of lo and hi, in order: one vuzp for
// 16 lanes. The values fit a signed byte.
inline int8x16_t low_bytes(int16x8_t lo, int16x8_t hi) {
  return vuzpq_s8(vreinterpretq_s8_s16(lo), vreinterpretq_s8_s16(hi)).val[0];
}

// The luma of 16 pixels: G plus rg2y + bg2y - 256. The two table terms
// with their offsets lie in -105..105, so they are added up in 16-bit lanes
// without their offsets, narrowed, and the offsets added as bytes (modulo
// 256, exact since the sum fits a signed byte). The sum with G never leaves
// 0..255 (the tables' luma needs no clamp; the constants test checks it), so
// G is added modulo 256 too.
inline uint8x16_t luma_block(uint8x16_t g, int8x16_t s_rg, int8x16_t s_bg, int16x4_t k) {
  using constants::bg2y;
  using constants::rg2y;
  static_assert(constants::kLumaOffset > -128 && constants::kLumaOffset < 128);
  const int8x8_t c1 = vdup_n_s8(rg2y.c - 128);
  const int8x8_t c2 = vdup_n_s8(bg2y.c - 128);
  const int16x8_t lo = vaddq_s16(vqdmulhq_lane_s16(vsubl_s8(vget_low_s8(s_rg), c1), k, 0),
                                 vqdmulhq_lane_s16(vsubl_s8(vget_low_s8(s_bg), c2), k, 1));
  const int16x8_t hi = vaddq_s16(vqdmulhq_lane_s16(vsubl_s8(vget_high_s8(s_rg), c1), k, 0),
                                 vqdmulhq_lane_s16(vsubl_s8(vget_high_s8(s_bg), c2), k, 1));
  const int8x16_t t = vaddq_s8(low_bytes(lo, hi), vdupq_n_s8(constants::kLumaOffset));
  return vaddq_u8(g, vreinterpretq_u8_s8(t));
}

// A forward chroma table whose slope holds X once, X = i - c:
// clamp(i + (d - c) + floor(X k' / 2^15)). s is i - 128; the multiply's
// part plus d - c lies within a signed byte (checked by the tests over all
// inputs), so it is narrowed and added to s with signed saturation.
template <int C, int D, int Lane>
inline uint8x16_t chroma_block(int8x16_t s, int16x4_t k) {
  const int8x8_t c = vdup_n_s8(C - 128);
  const int16x8_t lo = vqdmulhq_lane_s16(vsubl_s8(vget_low_s8(s), c), k, Lane);
  const int16x8_t hi = vqdmulhq_lane_s16(vsubl_s8(vget_high_s8(s), c), k, Lane);
  const int8x16_t t = vaddq_s8(low_bytes(lo, hi), vdupq_n_s8(D - C));
  return vreinterpretq_u8_s8(veorq_s8(vqaddq_s8(s, t), vdupq_n_s8(-128)));
}

// vqmovun of two halves straight into the two d registers of one q
// register: vcombine of two narrowed halves costs the compiler a register
// copy per block and plane.
inline uint8x16_t narrow_pair(int16x8_t lo, int16x8_t hi) {
  uint8x16_t q;
  __asm__("vqmovun.s16 %e0, %q1\n\tvqmovun.s16 %f0, %q2" : "=&w"(q) : "w"(lo), "w"(hi));
  return q;
}

// vaddhn of two halves with one addend into the two d registers of one q
// register, as narrow_pair: the high bytes of lo + a and hi + a.
inline int8x16_t add_high_pair(int16x8_t lo, int16x8_t hi, int16x8_t a) {
  int8x16_t q;
  __asm__("vaddhn.i16 %e0, %q1, %q3\n\tvaddhn.i16 %f0, %q2, %q3"
          : "=&w"(q)
          : "w"(lo), "w"(hi), "w"(a));
  return q;
}

// by2cb in its byte form, slope 1 + m / 256: with s = i - 128,
// clamp(i + ((m s + a) >> 8)) is the clamped entry for every index. One widening byte multiply per
// half and the rounding offset added in the narrowing high half.
inline uint8x16_t cb_block(int8x16_t s) {
  constexpr constants::ByteForm f = constants::by2cb_byte;
  const int8x8_t m = vdup_n_s8(f.m);
  const int8x16_t t =
      add_high_pair(vmull_s8(vget_low_s8(s), m), vmull_s8(vget_high_s8(s), m), vdupq_n_s16(f.a));
  return vreinterpretq_u8_s8(veorq_s8(vqaddq_s8(s, t), vdupq_n_s8(-128)));
}

inline int8x16_t halved_difference(uint8x16_t a, uint8x16_t b) {
  return vreinterpretq_s8_u8(vhsubq_u8(a, b));  // (a - b) >> 1, the index minus 128
}

// R, G, B of 16 pixels of 4:4:4.
inline uint8x16x3_t rgb_block(uint8x16_t luma, uint8x16_t vcb, uint8x16_t vcr, int16x4_t k) {
  const Terms lo = chroma_terms(vget_low_u8(vcb), vget_low_u8(vcr), k);
  const Terms hi = chroma_terms(vget_high_u8(vcb), vget_high_u8(vcr), k);
  const uint8x8_t ylo = vget_low_u8(luma);
  const uint8x8_t yhi = vget_high_u8(luma);
  return {{narrow_pair(plus_luma16(lo.r, ylo), plus_luma16(hi.r, yhi)),
           narrow_pair(plus_luma16(lo.g, ylo), plus_luma16(hi.g, yhi)),
           narrow_pair(plus_luma16(lo.b, ylo), plus_luma16(hi.b, yhi))}};
}

// Y, Cb, Cr of 16 pixels; k from forward_slopes().
inline uint8x16x3_t ycbcr_block(uint8x16_t vr, uint8x16_t vg, uint8x16_t vb, int16x4_t k) {
  using constants::ry2cr;
  const uint8x16_t luma = luma_block(vg, halved_difference(vr, vg), halved_difference(vb, vg), k);
  return {{luma, cb_block(halved_difference(vb, luma)),
           chroma_block<ry2cr.c, ry2cr.d, 3>(halved_difference(vr, luma), k)}};
}

}  // namespace
}  // namespace framefeed::cspace

#endif
