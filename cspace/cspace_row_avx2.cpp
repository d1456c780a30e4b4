// Block rows for AVX2, 32 pixels a block. Built with -mavx2 and called only
// when the processor has AVX2: nothing here may be shared with other files
// (all helpers live in the anonymous namespace).
#include <immintrin.h>

#include <cstdint>

#include "cspace_affine.h"
#include "cspace_rows.h"

namespace framefeed::cspace {
namespace {

struct Avx2 {
  using V = __m256i;
  static constexpr int kBlock = 32;

  static V load(const std::uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const V *>(p));
  }
  static void store(std::uint8_t *p, V v) { _mm256_storeu_si256(reinterpret_cast<V *>(p), v); }
  static V lo8(V v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
  static V hi8(V v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
  static V dup_lo(V v) { return _mm256_unpacklo_epi16(v, v); }
  static V dup_hi(V v) { return _mm256_unpackhi_epi16(v, v); }
  static V pack(V lo, V hi) { return _mm256_packus_epi16(lo, hi); }
  static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V avg8(V a, V b) { return _mm256_avg_epu8(a, b); }
  static V bit_not(V v) { return _mm256_xor_si256(v, _mm256_set1_epi8(-1)); }
  static V set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static V mulh(V a, V b) { return _mm256_mulhi_epi16(a, b); }
  static V mulhu(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  template <int N>
  static V srli16(V v) {
    return _mm256_srli_epi16(v, N);
  }
  static V set8(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  // The bytes of the low / high half of each lane of two vectors paired
  // into 16-bit lanes 256 h + l.
  static V pair_lo(V h, V l) { return _mm256_unpacklo_epi8(l, h); }
  static V pair_hi(V h, V l) { return _mm256_unpackhi_epi8(l, h); }
  // X = c - 128 in 16-bit lanes, the same for Cb and Cr.
  template <bool Cr>
  static V centre_lo(V v) {
    return sub(lo8(v), set16(128));
  }
  template <bool Cr>
  static V centre_hi(V v) {
    return sub(hi8(v), set16(128));
  }
  // 16 chroma bytes widened in order: lanes hold 0..7 and 8..15, which
  // dup_lo and dup_hi spread over the pixels that lo8 and hi8 of a luma
  // block hold.
  template <bool Cr>
  static V centre_half(const std::uint8_t *p) {
    return sub(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
               set16(128));
  }
  // Slopes of 2^15 and more: X plus the rounding multiply by the rest.
  template <int K>
  static V inverse_term(V x) {
    static_assert(K > -32768 && K < 65536);
    if constexpr (K >= 32768) {
      return add(x, _mm256_mulhrs_epi16(x, set16(K - 32768)));
    } else {
      return _mm256_mulhrs_epi16(x, set16(K));
    }
  }
};

#include "cspace_row_x86.inc"

}  // namespace

FRAMEFEED_CSPACE_DEFINE_BLOCK_ROWS(avx2, Avx2)

}  // namespace framefeed::cspace
