// Block rows for SSE2, the baseline of every x86-64 processor: 16 pixels a
// block. SSE2 lacks the rounding multiply (pmulhrsw): chroma is held as
// 8 X (X = c - 128, which a byte unpacked into the high half of a 16-bit
// lane and shifted right by 5 gives), and with q = floor(8 X (k / 2) / 2^16)
// = floor(X k / 2^14), floor((q + 1) / 2) is exactly
// floor((X k + 2^14) / 2^15), for the whole slope k (even, below 2^16).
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
  static V mulhu(V a, V b) { return _mm_mulhi_epu16(a, b); }
  template <int N>
  static V srli16(V v) {
    return _mm_srli_epi16(v, N);
  }
  static V set8(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
  // Each byte of the low / high half of each lane under a byte of l:
  // 256 v + l in 16-bit lanes.
  static V under_lo(V v, V l) { return _mm_unpacklo_epi8(l, v); }
  static V under_hi(V v, V l) { return _mm_unpackhi_epi8(l, v); }
  static V centre8(V v) {  // 8 (c - 128) from the high byte (c - 128) * 256
    return _mm_srai_epi16(v, 5);
  }
  static V flip(V v) { return _mm_xor_si128(v, _mm_set1_epi8(-128)); }
  static V centre_lo(V v) { return centre8(_mm_unpacklo_epi8(_mm_setzero_si128(), flip(v))); }
  static V centre_hi(V v) { return centre8(_mm_unpackhi_epi8(_mm_setzero_si128(), flip(v))); }
  static V centre_half(const std::uint8_t *p) {
    return centre_lo(_mm_loadl_epi64(reinterpret_cast<const V *>(p)));
  }
  template <int K>
  static V inverse_term(V x8) {
    static_assert(K % 2 == 0 && K / 2 > -32768 && K / 2 < 32768);
    const V q = _mm_mulhi_epi16(x8, set16(K / 2));
    return _mm_srai_epi16(_mm_add_epi16(q, _mm_set1_epi16(1)), 1);
  }
};

#include "cspace_row_x86.inc"

}  // namespace

FRAMEFEED_CSPACE_DEFINE_BLOCK_ROWS(sse2, Sse2)

}  // namespace framefeed::cspace
