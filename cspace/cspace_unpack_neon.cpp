// Block rows of the 4:2:2 unpacking for NEON on 32-bit ARM, 16 pixels a
// block: the structure loads split the Cb, Y, Cr, Y groups into one
// register per sample kind, and the structure stores put the two luma
// registers back in pixel order.
#include <arm_neon.h>

#include <cstdint>

#include "cspace_rows.h"

namespace framefeed::cspace {
namespace {

// 16 luma samples from 32 source bytes. The structure load puts the odd
// bytes in order into one register, so they are stored as they are.
inline void luma16(const std::uint8_t *s, std::uint8_t *y) { vst1q_u8(y, vld2q_u8(s).val[1]); }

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
inline void luma64_blocks(const std::uint8_t *&s, std::uint8_t *&y, int blocks) {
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

}  // namespace

void unpack_luma_blocks_neon(const std::uint8_t *src, std::uint8_t *y, int width) {
  const std::uint8_t *s = src;
  if (width >= 64) luma64_blocks(s, y, width / 64);
  for (int blocks = width % 64 / 16; blocks > 0; --blocks, s += 32, y += 16) luma16(s, y);
}

void unpack_colour_blocks_neon(const std::uint8_t *src, std::uint8_t *y, std::uint8_t *cb,
                               std::uint8_t *cr, int width) {
  const std::uint8_t *s = src;
  const int pairs = width / 2;
#pragma GCC unroll 2
  for (int blocks = pairs / 16; blocks > 0; --blocks, s += 64, y += 32, cb += 16, cr += 16)
    colour16(s, y, cb, cr);
  if (pairs % 16 != 0) colour8(s, y, cb, cr);
}

}  // namespace framefeed::cspace
