// Block rows for SSE2, the baseline of every x86-64 processor: 16 pixels a
// block. SSE2 lacks the rounding multiply (pmulhrsw). Chroma is held as
// x = 256 X + L (X = c - 128 as a signed byte unpacked under a constant low
// byte L, one L for Cr and one for Cb), and each inverse table's term is
//
//   floor((X * k + 2^14) / 2^15) = (floor(x * F / 2^16) + a) >> s
//
// for every c, with a = 0 for R and B (pmulhw, psraw) and one rounding add
// for the green terms. The constants come from a search over F, a, s and the
// shared L; the exhaustive row test proves them.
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
  // The bytes of the low / high half of each lane of two vectors paired
  // into 16-bit lanes 256 h + l.
  static V pair_lo(V h, V l) { return _mm_unpacklo_epi8(l, h); }
  static V pair_hi(V h, V l) { return _mm_unpackhi_epi8(l, h); }
  static V flip(V v) { return _mm_xor_si128(v, _mm_set1_epi8(-128)); }
  static constexpr int kUnderCr = 91;
  static constexpr int kUnderCb = 72;
  template <bool Cr>
  static V centre_lo(V v) {
    return _mm_unpacklo_epi8(_mm_set1_epi8(Cr ? kUnderCr : kUnderCb), flip(v));
  }
  template <bool Cr>
  static V centre_hi(V v) {
    return _mm_unpackhi_epi8(_mm_set1_epi8(Cr ? kUnderCr : kUnderCb), flip(v));
  }
  template <bool Cr>
  static V centre_half(const std::uint8_t *p) {
    return centre_lo<Cr>(_mm_loadl_epi64(reinterpret_cast<const V *>(p)));
  }
  struct Form {
    int f, a, s;
  };
  template <int K>
  static constexpr Form form() {
    using namespace affine;
    static_assert(K == cr2r.k || K == cr2g.k || K == cb2b.k || K == cb2g.k);
    if constexpr (K == cr2r.k) return {5743, 0, 4};
    if constexpr (K == cr2g.k) return {-2926, 12, 4};
    if constexpr (K == cb2b.k) return {29033, 0, 6};
    return {-2819, 19, 5};
  }
  template <int K>
  static V inverse_term(V x) {
    constexpr Form u = form<K>();
    const V q = _mm_mulhi_epi16(x, set16(u.f));
    if constexpr (u.a == 0) {
      return _mm_srai_epi16(q, u.s);
    } else {
      return _mm_srai_epi16(_mm_add_epi16(q, set16(u.a)), u.s);
    }
  }
};

#include "cspace_row_x86.inc"

}  // namespace

FRAMEFEED_CSPACE_DEFINE_BLOCK_ROWS(sse2, Sse2)

}  // namespace framefeed::cspace
