// Block rows of the planar conversions for NEON on 32-bit ARM, 16 pixels a
// block (cspace_neon.h).
#include <arm_neon.h>

#include <cstdint>

#include "cspace_neon.h"
#include "cspace_rows.h"

namespace framefeed::cspace {

// The loops walk the planes by pointer.
void rgb_to_ycbcr_blocks_neon(const std::uint8_t *r, const std::uint8_t *g, const std::uint8_t *b,
                              std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr, int width) {
  using constants::ry2cr;
  const int16x4_t k = forward_slopes();
  for (int n = width / 16; n != 0; --n) {
    const uint8x16_t vr = vld1q_u8(r);
    const uint8x16_t vg = vld1q_u8(g);
    const uint8x16_t vb = vld1q_u8(b);
    const uint8x16_t luma = luma_block(vg, halved_difference(vr, vg), halved_difference(vb, vg), k);
    const uint8x16_t vcb = cb_block(halved_difference(vb, luma));
    const uint8x16_t vcr = chroma_block<ry2cr.c, ry2cr.d, 3>(halved_difference(vr, luma), k);
    vst1q_u8(y, luma);
    vst1q_u8(cb, vcb);
    vst1q_u8(cr, vcr);
    r += 16;
    g += 16;
    b += 16;
    y += 16;
    cb += 16;
    cr += 16;
  }
}

void ycbcr_to_rgb_blocks_neon(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                              std::uint8_t *r, std::uint8_t *g, std::uint8_t *b, int width) {
  const int16x4_t k = inverse_slopes();
  for (int n = width / 16; n != 0; --n) {
    const uint8x16_t luma = vld1q_u8(y);
    const uint8x16_t vcb = vld1q_u8(cb);
    const uint8x16_t vcr = vld1q_u8(cr);
    const Terms lo = chroma_terms(vget_low_u8(vcb), vget_low_u8(vcr), k);
    const Terms hi = chroma_terms(vget_high_u8(vcb), vget_high_u8(vcr), k);
    const uint8x8_t ylo = vget_low_u8(luma);
    const uint8x8_t yhi = vget_high_u8(luma);
    vst1q_u8(r, narrow_pair(plus_luma16(lo.r, ylo), plus_luma16(hi.r, yhi)));
    vst1q_u8(g, narrow_pair(plus_luma16(lo.g, ylo), plus_luma16(hi.g, yhi)));
    vst1q_u8(b, narrow_pair(plus_luma16(lo.b, ylo), plus_luma16(hi.b, yhi)));
    y += 16;
    cb += 16;
    cr += 16;
    r += 16;
    g += 16;
    b += 16;
  }
}

void ycbcr422_to_rgb_blocks_neon(const std::uint8_t *y, const std::uint8_t *cb,
                                 const std::uint8_t *cr, std::uint8_t *r, std::uint8_t *g,
                                 std::uint8_t *b, int width) {
  const int16x4_t k = inverse_slopes();
  for (int n = width / 16; n != 0; --n) {
    const uint8x8x2_t luma = vld2_u8(y);
    const Terms t = chroma_terms(vld1_u8(cb), vld1_u8(cr), k);
    put_pairs(t, luma, r, g, b);
    y += 16;
    cb += 8;
    cr += 8;
    r += 16;
    g += 16;
    b += 16;
  }
}

void ycbcr420_to_rgb_blocks_neon(const std::uint8_t *y0, const std::uint8_t *y1,
                                 const std::uint8_t *cb, const std::uint8_t *cr, std::uint8_t *r0,
                                 std::uint8_t *g0, std::uint8_t *b0, std::uint8_t *r1,
                                 std::uint8_t *g1, std::uint8_t *b1, int width) {
  const int16x4_t k = inverse_slopes();
  for (int n = width / 16; n != 0; --n) {
    const uint8x8x2_t luma0 = vld2_u8(y0);
    const uint8x8x2_t luma1 = vld2_u8(y1);
    const Terms t = chroma_terms(vld1_u8(cb), vld1_u8(cr), k);
    put_pairs(t, luma0, r0, g0, b0);
    put_pairs(t, luma1, r1, g1, b1);
    y0 += 16;
    y1 += 16;
    cb += 8;
    cr += 8;
    r0 += 16;
    g0 += 16;
    b0 += 16;
    r1 += 16;
    g1 += 16;
    b1 += 16;
  }
}

}  // namespace framefeed::cspace
