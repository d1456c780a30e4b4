// Block rows for SSE2, the baseline of every x86-64 processor: 16 pixels a
// block. SSE2 lacks the rounding multiply (pmulhrsw), so mulhrs is formed
// from pmulhw on a quadrupled factor: floor((q + 1) / 2) with
// q = floor(4 a b / 2^16) is exactly floor((a b + 2^14) / 2^15).
#include <emmintrin.h>

#include <cstdint>

#include "cspace_affine.h"
#include "cspace_rows.h"

namespace framefeed::cspace {
namespace {

struct Sse2 {
  using V = __m128i;
  static constexpr int kBlock = 16;

  static V load(const std::uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const V *>(p)); }
  static void store(std::uint8_t *p, V v) { _mm_storeu_si128(reinterpret_cast<V *>(p), v); }
  static V load_half(const std::uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const V *>(p)), _mm_setzero_si128());
  }
  static V lo8(V v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
  static V hi8(V v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
  static V dup_lo(V v) { return _mm_unpacklo_epi16(v, v); }
  static V dup_hi(V v) { return _mm_unpackhi_epi16(v, v); }
  static V pack(V lo, V hi) { return _mm_packus_epi16(lo, hi); }
  static V add(V a, V b) { return _mm_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V avg8(V a, V b) { return _mm_avg_epu8(a, b); }
  static V bit_not(V v) { return _mm_xor_si128(v, _mm_set1_epi8(-1)); }
  static V set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static V mulh(V a, V b) { return _mm_mulhi_epi16(a, b); }
  static V mulhrs(V a, V b) {
    const V q = _mm_mulhi_epi16(_mm_slli_epi16(a, 2), b);
    return _mm_srai_epi16(_mm_add_epi16(q, _mm_set1_epi16(1)), 1);
  }
};

#include "cspace_row_x86.inc"

}  // namespace

FRAMEFEED_CSPACE_DEFINE_BLOCK_ROWS(sse2, Sse2)

}  // namespace framefeed::cspace
