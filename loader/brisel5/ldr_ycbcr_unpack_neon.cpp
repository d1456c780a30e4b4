// NEON rows of the 4:2:2 unpacking (32-bit ARM). This source is compiled
// with NEON enabled and runs only where the kernel reports NEON; the
// structure loads split the Cb, Y, Cr, Y groups into one register per
// sample kind, and the structure stores put the two luma registers back in
// pixel order.
//
// A row is covered by whole blocks. Where its length is not a multiple of
// the block, the last block is moved back to end at the row's end and
// overlaps its predecessor, writing some samples twice with the same value;
// rows shorter than the smallest block go to the reference rows. No block reads or
// writes a byte outside its row.
#if defined(__arm__)

#include <arm_neon.h>

#include "ldr_ycbcr_unpack_image.h"

namespace framefeed::ycbcr {
namespace {

// 16 luma samples from 32 source bytes; 8 from 16. The structure load puts
// the odd bytes in order into one register, so they are stored as they are.
inline void luma16(const std::uint8_t *s, std::uint8_t *y) { vst1q_u8(y, vld2q_u8(s).val[1]); }
inline void luma8(const std::uint8_t *s, std::uint8_t *y) { vst1_u8(y, vld2_u8(s).val[1]); }

// 16 pairs from 64 source bytes; 8 from 32.
inline void colour16(const std::uint8_t *s, std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr) {
  const uint8x16x4_t g = vld4q_u8(s);
  vst2q_u8(y, uint8x16x2_t{{g.val[1], g.val[3]}});
  vst1q_u8(cb, g.val[0]);
  vst1q_u8(cr, g.val[2]);
}
inline void colour8(const std::uint8_t *s, std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr) {
  const uint8x8x4_t g = vld4_u8(s);
  vst2_u8(y, uint8x8x2_t{{g.val[1], g.val[3]}});
  vst1_u8(cb, g.val[0]);
  vst1_u8(cr, g.val[2]);
}

// blocks (at least one) of 64 luma samples from 128 source bytes each,
// advancing s and y. Written out because the compiler's own loop spends as
// many instructions on addresses as on the samples: here every load and
// store updates its pointer itself, for 10 instructions per 64 samples.
inline void luma64_blocks(const std::uint8_t *&s, std::uint8_t *&y, std::int32_t blocks) {
  __asm__ volatile(
      "1:\n\t"
      "vld2.8 {d16-d19}, [%[s]]!\n\t"
      "vld2.8 {d20-d23}, [%[s]]!\n\t"
      "vld2.8 {d24-d27}, [%[s]]!\n\t"
      "vld2.8 {d28-d31}, [%[s]]!\n\t"
      "subs %[n], %[n], #1\n\t"
      "vst1.8 {d18-d19}, [%[y]]!\n\t"
      "vst1.8 {d22-d23}, [%[y]]!\n\t"
      "vst1.8 {d26-d27}, [%[y]]!\n\t"
      "vst1.8 {d30-d31}, [%[y]]!\n\t"
      "bne 1b\n\t"
      : [s] "+r"(s), [y] "+r"(y), [n] "+r"(blocks)
      :
      : "cc", "memory", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26",
        "d27", "d28", "d29", "d30", "d31");
}

void luma_row(const std::uint8_t *s, std::uint8_t *y, std::int32_t n) {
  if (n < 8) return luma_row_ref(s, y, n);
  if (n < 16) {
    luma8(s, y);
    luma8(s + 2 * (n - 8), y + (n - 8));
    return;
  }
  const std::uint8_t *const last = s + 2 * (n - 16);
  std::uint8_t *const last_y = y + (n - 16);
  if (n >= 64) luma64_blocks(s, y, n / 64);
  for (std::int32_t blocks = n % 64 / 16; blocks > 0; --blocks, s += 32, y += 16) luma16(s, y);
  if (n % 16) luma16(last, last_y);
}

void colour_row(const std::uint8_t *s, std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr,
                std::int32_t n) {
  if (n < 8) return colour_row_ref(s, y, cb, cr, n);
  if (n < 16) {
    colour8(s, y, cb, cr);
    const std::int32_t k = n - 8;
    colour8(s + 4 * k, y + 2 * k, cb + k, cr + k);
    return;
  }
  const std::int32_t k = n - 16;
  const std::uint8_t *const last = s + 4 * k;
  std::uint8_t *const last_y = y + 2 * k;
  std::uint8_t *const last_cb = cb + k;
  std::uint8_t *const last_cr = cr + k;
#pragma GCC unroll 2
  for (std::int32_t blocks = n / 16; blocks > 0; --blocks, s += 64, y += 32, cb += 16, cr += 16)
    colour16(s, y, cb, cr);
  if (n % 16) colour16(last, last_y, last_cb, last_cr);
}

}  // namespace

const UnpackImage unpack_neon = {luma_image<luma_row>, colour_image<colour_row>};

}  // namespace framefeed::ycbcr

#endif
