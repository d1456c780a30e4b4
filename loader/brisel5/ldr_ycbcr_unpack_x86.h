// 128-bit blocks of the 4:2:2 unpack rows, for the SSE2 and AVX2 sources
// (internal to the library).
//
// Everything here has internal linkage: each source that includes it gets
// its own copy, compiled for that source's instruction set (see
// ldr_ycbcr_unpack_image.h for why nothing may be shared).
//
// A row is covered by whole blocks. Where its length is not a multiple of
// the block, the last block is moved back to end at the row's end and
// overlaps its predecessor, writing some samples twice with the same value;
// rows shorter than the smallest block go to the reference rows. No block reads or
// writes a byte outside its row.
#ifndef FRAMEFEED_LDR_YCBCR_UNPACK_X86_H
#define FRAMEFEED_LDR_YCBCR_UNPACK_X86_H

#include <emmintrin.h>

#include <cstdint>

#include "ldr_ycbcr_unpack_image.h"

namespace framefeed::ycbcr {
namespace {

inline __m128i load16(const std::uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store16(std::uint8_t *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
inline void store8(std::uint8_t *p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

// The odd bytes of a then b (the luma of a 4:2:2 run, the Cr of a Cb/Cr
// run), and the even bytes.
inline __m128i odd_bytes(__m128i a, __m128i b) {
  return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}
inline __m128i even_bytes(__m128i a, __m128i b) {
  const __m128i low = _mm_set1_epi16(0xff);
  return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
}

// 8 luma samples from 16 source bytes; 16 from 32.
inline void luma8(const std::uint8_t *s, std::uint8_t *y) {
  const __m128i v = load16(s);
  store8(y, odd_bytes(v, v));
}
inline void luma16(const std::uint8_t *s, std::uint8_t *y) {
  store16(y, odd_bytes(load16(s), load16(s + 16)));
}

// 8 pairs from 32 source bytes; 16 pairs from 64.
inline void colour8(const std::uint8_t *s, std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr) {
  const __m128i v0 = load16(s), v1 = load16(s + 16);
  store16(y, odd_bytes(v0, v1));
  const __m128i c = even_bytes(v0, v1);  // Cb, Cr of pairs 0..7
  store8(cb, even_bytes(c, c));
  store8(cr, odd_bytes(c, c));
}
inline void colour16(const std::uint8_t *s, std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr) {
  const __m128i v0 = load16(s), v1 = load16(s + 16), v2 = load16(s + 32), v3 = load16(s + 48);
  store16(y, odd_bytes(v0, v1));
  store16(y + 16, odd_bytes(v2, v3));
  const __m128i c0 = even_bytes(v0, v1), c1 = even_bytes(v2, v3);
  store16(cb, even_bytes(c0, c1));
  store16(cr, odd_bytes(c0, c1));
}

// A row of n >= B samples (pairs) from blocks of B, the last block moved
// back to end at n; the luma two blocks per pass. Shared by the 128-bit and
// 256-bit rows, each source instantiating its own copy.
template <void (*block)(const std::uint8_t *, std::uint8_t *), std::int32_t B>
inline void luma_blocks(const std::uint8_t *s, std::uint8_t *y, std::int32_t n) {
  std::int32_t i = 0;
  for (; i + 2 * B <= n; i += 2 * B) {
    block(s + 2 * i, y + i);
    block(s + 2 * i + 2 * B, y + i + B);
  }
  if (i + B <= n) {
    block(s + 2 * i, y + i);
    i += B;
  }
  if (i < n) block(s + 2 * (n - B), y + (n - B));
}

template <void (*block)(const std::uint8_t *, std::uint8_t *, std::uint8_t *, std::uint8_t *),
          std::int32_t B>
inline void colour_blocks(const std::uint8_t *s, std::uint8_t *y, std::uint8_t *cb,
                          std::uint8_t *cr, std::int32_t n) {
  std::int32_t k = 0;
  for (; k + B <= n; k += B) block(s + 4 * k, y + 2 * k, cb + k, cr + k);
  if (k < n) {
    k = n - B;
    block(s + 4 * k, y + 2 * k, cb + k, cr + k);
  }
}

// Rows of any length from 128-bit blocks.
void luma_row_128(const std::uint8_t *s, std::uint8_t *y, std::int32_t n) {
  if (n < 8) return luma_row_ref(s, y, n);
  if (n < 16) return luma_blocks<luma8, 8>(s, y, n);
  luma_blocks<luma16, 16>(s, y, n);
}

void colour_row_128(const std::uint8_t *s, std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr,
                    std::int32_t n) {
  if (n < 8) return colour_row_ref(s, y, cb, cr, n);
  if (n < 16) return colour_blocks<colour8, 8>(s, y, cb, cr, n);
  colour_blocks<colour16, 16>(s, y, cb, cr, n);
}

}  // namespace
}  // namespace framefeed::ycbcr

#endif
