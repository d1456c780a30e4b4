// Block rows of the 4:2:2 unpacking for AVX2, 32 pixels a block; the
// 128-bit blocks of cspace_unpack_x86.inc take a colour row's last 16 pairs.
#include <immintrin.h>

#include <cstdint>

#include "cspace_rows.h"

namespace framefeed::cspace {
namespace {

#include "cspace_unpack_x86.inc"

inline __m256i load32(const std::uint8_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
inline void store32(std::uint8_t *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// Packing works within 128-bit lanes: the odd (even) bytes of a and b come
// out as 8-byte runs a.lo, b.lo, a.hi, b.hi.
inline __m256i odd_bytes_lanes(__m256i a, __m256i b) {
  return _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
}
inline __m256i even_bytes_lanes(__m256i a, __m256i b) {
  const __m256i low = _mm256_set1_epi16(0xff);
  return _mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
}
// The 8-byte runs back in order.
inline __m256i in_order(__m256i v) { return _mm256_permute4x64_epi64(v, 0xd8); }

// 32 luma samples from 64 source bytes.
inline void luma32(const std::uint8_t *s, std::uint8_t *y) {
  store32(y, in_order(odd_bytes_lanes(load32(s), load32(s + 32))));
}

// 32 pairs from 128 source bytes.
inline void colour32(const std::uint8_t *s, std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr) {
  const __m256i v0 = load32(s), v1 = load32(s + 32), v2 = load32(s + 64), v3 = load32(s + 96);
  store32(y, in_order(odd_bytes_lanes(v0, v1)));
  store32(y + 32, in_order(odd_bytes_lanes(v2, v3)));
  // Cb/Cr of pairs 0-3, 8-11, 4-7, 12-15 and of 16-19, 24-27, 20-23, 28-31;
  // packed once more, each 4-byte run holds four pairs' samples in the
  // order 0, 8, 16, 24, 4, 12, 20, 28 (first pair of the run).
  const __m256i c0 = even_bytes_lanes(v0, v1), c1 = even_bytes_lanes(v2, v3);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  store32(cb, _mm256_permutevar8x32_epi32(even_bytes_lanes(c0, c1), order));
  store32(cr, _mm256_permutevar8x32_epi32(odd_bytes_lanes(c0, c1), order));
}

}  // namespace

FRAMEFEED_CSPACE_DEFINE_UNPACK_ROWS(avx2, luma32, colour32, colour16, 32)

}  // namespace framefeed::cspace
