// Block rows for NEON on 32-bit ARM, 16 pixels a block. Built with
// -mfpu=neon and called only when the kernel reports NEON (AT_HWCAP), so the
// library still runs on an ARMv7 without it: nothing here may be shared with
// other files (all helpers live in the anonymous namespace).
//
// Arithmetic in 16-bit lanes: vsubl widens a byte and subtracts a table's
// centre in one instruction, vqdmulh and vqrdmulh are the floor and rounding
// forms of (X * k + r) >> 15, vaddw adds the luma bytes, vqmovun narrows
// with the clamp to 0..255. vhsub gives a halved difference as a signed byte,
// the forward index minus 128. 4:2:2 and 4:2:0 load luma deinterleaved
// (vld2), so one chroma term serves the even and the odd pixel of a pair
// without spreading it.
#include <arm_neon.h>

#include <cstdint>

#include "cspace_affine.h"
#include "cspace_rows.h"

namespace framefeed::cspace {
namespace {

struct Terms {
  int16x8_t r, g, b;
};

inline int16x8_t centred(uint8x8_t c) { return vreinterpretq_s16_u16(vsubl_u8(c, vdup_n_u8(128))); }

inline Terms chroma_terms(uint8x8_t cb, uint8x8_t cr) {
  using affine::cb2b;
  using affine::cb2g;
  using affine::cr2g;
  using affine::cr2r;
  static_assert(cr2r.c == 128 && cb2b.c == 128 && cr2g.c == 128 && cb2g.c == 128);
  static_assert(cr2r.r == 16384 && cb2b.r == 16384 && cr2g.r == 16384 && cb2g.r == 16384);
  static_assert(cr2r.d == 0 && cb2b.d == 0 && cr2g.d == 0 && cb2g.d == 0);
  static_assert(cr2g.negated && cb2g.negated && !cr2r.negated && !cb2b.negated);
  static_assert(cr2r.k >= 32768 && cr2r.k < 65536 && cb2b.k >= 32768 && cb2b.k < 65536);
  static_assert(cr2g.k > -32768 && cr2g.k < 0 && cb2g.k > -32768 && cb2g.k < 0);
  const int16x8_t xb = centred(cb);
  const int16x8_t xr = centred(cr);
  Terms t;
  t.r = vaddq_s16(xr, vqrdmulhq_n_s16(xr, cr2r.k - 32768));
  t.b = vaddq_s16(xb, vqrdmulhq_n_s16(xb, cb2b.k - 32768));
  t.g = vaddq_s16(vqrdmulhq_n_s16(xr, cr2g.k), vqrdmulhq_n_s16(xb, cb2g.k));
  return t;
}

inline uint8x8_t plus_luma(int16x8_t term, uint8x8_t luma) {
  return vqmovun_s16(vreinterpretq_s16_u16(vaddw_u8(vreinterpretq_u16_s16(term), luma)));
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

// floor(X * k / 2^15) for a slope k below 2^15, as vqdmulh.
template <int K>
inline int16x8_t forward_term(int16x8_t x) {
  static_assert(K > 0 && K < 32768);
  return vqdmulhq_n_s16(x, K);
}

inline uint8x8_t luma_half(uint8x8_t g, int8x8_t s_rg, int8x8_t s_bg) {
  using affine::bg2y;
  using affine::rg2y;
  static_assert(rg2y.r == 0 && bg2y.r == 0 && !rg2y.negated && !bg2y.negated);
  static_assert(-affine::kLumaOffset > 0 && -affine::kLumaOffset < 256);
  const int16x8_t x1 = vsubl_s8(s_rg, vdup_n_s8(rg2y.c - 128));
  const int16x8_t x2 = vsubl_s8(s_bg, vdup_n_s8(bg2y.c - 128));
  const int16x8_t base = vreinterpretq_s16_u16(vsubl_u8(g, vdup_n_u8(-affine::kLumaOffset)));
  return vqmovun_s16(
      vaddq_s16(vaddq_s16(base, forward_term<rg2y.k>(x1)), forward_term<bg2y.k>(x2)));
}

// A forward chroma table whose slope holds X once: (X + d) + floor(X k' / 2^15).
template <int C, int K, int D>
inline uint8x8_t chroma_half(int8x8_t s) {
  static_assert(K >= 32768 && K < 65536);
  const int16x8_t x = vsubl_s8(s, vdup_n_s8(C - 128));
  const int16x8_t x_plus_d = vsubl_s8(s, vdup_n_s8(C - D - 128));
  return vqmovun_s16(vaddq_s16(x_plus_d, vqdmulhq_n_s16(x, K - 32768)));
}

inline int8x16_t halved_difference(uint8x16_t a, uint8x16_t b) {
  return vreinterpretq_s8_u8(vhsubq_u8(a, b));  // (a - b) >> 1, the index minus 128
}

}  // namespace

void rgb_to_ycbcr_blocks_neon(const std::uint8_t *r, const std::uint8_t *g, const std::uint8_t *b,
                              std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr, int width) {
  using affine::by2cb;
  using affine::ry2cr;
  static_assert(by2cb.r == 0 && ry2cr.r == 0 && !by2cb.negated && !ry2cr.negated);
  for (int x = 0; x < width; x += 16) {
    const uint8x16_t vr = vld1q_u8(r + x);
    const uint8x16_t vg = vld1q_u8(g + x);
    const uint8x16_t vb = vld1q_u8(b + x);
    const int8x16_t s_rg = halved_difference(vr, vg);
    const int8x16_t s_bg = halved_difference(vb, vg);
    const uint8x16_t luma =
        vcombine_u8(luma_half(vget_low_u8(vg), vget_low_s8(s_rg), vget_low_s8(s_bg)),
                    luma_half(vget_high_u8(vg), vget_high_s8(s_rg), vget_high_s8(s_bg)));
    const int8x16_t s_by = halved_difference(vb, luma);
    const int8x16_t s_ry = halved_difference(vr, luma);
    const uint8x16_t vcb = vcombine_u8(chroma_half<by2cb.c, by2cb.k, by2cb.d>(vget_low_s8(s_by)),
                                       chroma_half<by2cb.c, by2cb.k, by2cb.d>(vget_high_s8(s_by)));
    const uint8x16_t vcr = vcombine_u8(chroma_half<ry2cr.c, ry2cr.k, ry2cr.d>(vget_low_s8(s_ry)),
                                       chroma_half<ry2cr.c, ry2cr.k, ry2cr.d>(vget_high_s8(s_ry)));
    vst1q_u8(y + x, luma);
    vst1q_u8(cb + x, vcb);
    vst1q_u8(cr + x, vcr);
  }
}

void ycbcr_to_rgb_blocks_neon(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                              std::uint8_t *r, std::uint8_t *g, std::uint8_t *b, int width) {
  for (int x = 0; x < width; x += 16) {
    const uint8x16_t luma = vld1q_u8(y + x);
    const uint8x16_t vcb = vld1q_u8(cb + x);
    const uint8x16_t vcr = vld1q_u8(cr + x);
    const uint8x8x3_t lo = put(chroma_terms(vget_low_u8(vcb), vget_low_u8(vcr)), vget_low_u8(luma));
    const uint8x8x3_t hi =
        put(chroma_terms(vget_high_u8(vcb), vget_high_u8(vcr)), vget_high_u8(luma));
    vst1q_u8(r + x, vcombine_u8(lo.val[0], hi.val[0]));
    vst1q_u8(g + x, vcombine_u8(lo.val[1], hi.val[1]));
    vst1q_u8(b + x, vcombine_u8(lo.val[2], hi.val[2]));
  }
}

void ycbcr422_to_rgb_blocks_neon(const std::uint8_t *y, const std::uint8_t *cb,
                                 const std::uint8_t *cr, std::uint8_t *r, std::uint8_t *g,
                                 std::uint8_t *b, int width) {
  for (int x = 0; x < width; x += 16) {
    const uint8x8x2_t luma = vld2_u8(y + x);
    const Terms t = chroma_terms(vld1_u8(cb + x / 2), vld1_u8(cr + x / 2));
    put_pairs(t, luma, r + x, g + x, b + x);
  }
}

void ycbcr420_to_rgb_blocks_neon(const std::uint8_t *y0, const std::uint8_t *y1,
                                 const std::uint8_t *cb, const std::uint8_t *cr, std::uint8_t *r0,
                                 std::uint8_t *g0, std::uint8_t *b0, std::uint8_t *r1,
                                 std::uint8_t *g1, std::uint8_t *b1, int width) {
  for (int x = 0; x < width; x += 16) {
    const uint8x8x2_t luma0 = vld2_u8(y0 + x);
    const uint8x8x2_t luma1 = vld2_u8(y1 + x);
    const Terms t = chroma_terms(vld1_u8(cb + x / 2), vld1_u8(cr + x / 2));
    put_pairs(t, luma0, r0 + x, g0 + x, b0 + x);
    put_pairs(t, luma1, r1 + x, g1 + x, b1 + x);
  }
}

}  // namespace framefeed::cspace
