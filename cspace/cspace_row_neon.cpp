// Block rows of the planar conversions for NEON on 32-bit ARM, 16 pixels a
// block (cspace_neon.h).
#include <arm_neon.h>

#include <cstdint>

#include "cspace_forward_neon.h"
#include "cspace_neon.h"
#include "cspace_rows.h"

namespace framefeed::cspace {

// The loops walk the planes by pointer. The forward row runs 64 and 32
// pixels a step in the forward step of cspace_forward_neon.h, the last 16
// in ycbcr_block.
#define FF_LOAD_PLANES            \
  "vld1.8 {d24-d25}, [%[r]]!\n\t" \
  "vld1.8 {d26-d27}, [%[g]]!\n\t" \
  "vld1.8 {d28-d29}, [%[b]]!\n\t"

// Rows are expected in whole blocks of 16 pixels. The wide step consumes all it can in units of 64
// and 32, and a single 16-pixel block finishes the row: width 112 runs as 64 + 32 + 16, width 48
// as 32 + 16, and width 0 touches nothing.
void rgb_to_ycbcr_blocks_neon(const std::uint8_t *r, const std::uint8_t *g, const std::uint8_t *b,
                              std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr, int width) {
  if (width >= 32) {
    int n64 = width / 64;
    FF_CONSTANTS;
    // FF_LOAD_PLANES puts R in d24-d25 (q12) and B in d28-d29 (q14), so the register arguments
    // must keep this order. The "+r" operands let the assembly advance all six pointers, which the
    // tail below relies on.
    FF_RUN(n64, width, FF_STEP(FF_LOAD_PLANES, FF_Q12, FF_Q14), [r] "+r"(r), [g] "+r"(g),
           [b] "+r"(b), [y] "+r"(y), [cb] "+r"(cb), [cr] "+r"(cr));
  }
  // A width that is a multiple of 16 leaves either 0 or 16 here, so one block without a loop is
  // enough.
  if (width % 32 != 0) {
    const uint8x16x3_t t = ycbcr_block(vld1q_u8(r), vld1q_u8(g), vld1q_u8(b), forward_slopes());
    vst1q_u8(y, t.val[0]);
    vst1q_u8(cb, t.val[1]);
    vst1q_u8(cr, t.val[2]);
  }
}

void ycbcr_to_rgb_blocks_neon(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                              std::uint8_t *r, std::uint8_t *g, std::uint8_t *b, int width) {
  const int16x4_t k = inverse_slopes();
  // Counts whole blocks only; pixels past the last multiple of 16 are not written.
  for (int n = width / 16; n != 0; --n) {
    const uint8x16x3_t c = rgb_block(vld1q_u8(y), vld1q_u8(cb), vld1q_u8(cr), k);
    vst1q_u8(r, c.val[0]);
    vst1q_u8(g, c.val[1]);
    vst1q_u8(b, c.val[2]);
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
    // Splits 16 luma bytes into even and odd pixels, so lane i of both halves uses chroma sample
    // i: lane 3 holds pixels 6 and 7, which share cb[3] and cr[3].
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
    // Both luma rows are loaded before either output row is stored, so writing over them in place
    // cannot disturb this block's input.
    const uint8x8x2_t luma0 = vld2_u8(y0);
    const uint8x8x2_t luma1 = vld2_u8(y1);
    // One set of terms serves 32 pixels, 16 in each row, so the chroma pointers advance by 8 once
    // per pair of rows.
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
