// The SSE2 vector type of the x86 rows (cspace_row_x86.inc): SSE2 is the
// baseline of every x86-64 processor, 16 pixels a block. SSE2 lacks the
// rounding multiply (pmulhrsw): chroma is held as x = 256 X + L (X = c - 128
// as a signed byte unpacked under a constant low byte L, one L for Cr and
// one for Cb), and each inverse table's term is
//
//   floor((X * k + 2^14) / 2^15) = (floor(x * F / 2^16) + a) >> s
//
// for every c (the Sse2 forms of cspace_constants.h). SSE2 has no byte
// shuffle either: packed pixels are gathered and spread with unpacks,
// shifts and masks.
//
// Internal linkage only (see cspace_row_x86.inc).
#ifndef FRAMEFEED_CSPACE_ISA_SSE2_H
#define FRAMEFEED_CSPACE_ISA_SSE2_H

#include <emmintrin.h>

#include <cstdint>

#include "cspace_constants.h"
#include "cspace_row.h"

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
  static V packs(V lo, V hi) { return _mm_packs_epi16(lo, hi); }
  static V adds8(V a, V b) { return _mm_adds_epi8(a, b); }
  static V bit_xor(V a, V b) { return _mm_xor_si128(a, b); }
  static V avg8(V a, V b) { return _mm_avg_epu8(a, b); }
  static V bit_not(V v) { return _mm_xor_si128(v, _mm_set1_epi8(-1)); }
  static V set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static V mulh(V a, V b) { return _mm_mulhi_epi16(a, b); }
  static V mulhu(V a, V b) { return _mm_mulhi_epu16(a, b); }
  template <int N>
  static V srli16(V v) {
    return _mm_srli_epi16(v, N);
  }
  static V opaque(V v) {
    asm("" : "+x"(v));
    return v;
  }
  static V set8(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
  // The bytes of the low / high half of each lane of two vectors paired
  // into 16-bit lanes 256 h + l.
  static V pair_lo(V h, V l) { return _mm_unpacklo_epi8(l, h); }
  static V pair_hi(V h, V l) { return _mm_unpackhi_epi8(l, h); }
  static V flip(V v) { return _mm_xor_si128(v, _mm_set1_epi8(-128)); }
  template <bool Cr>
  static V under() {
    return _mm_set1_epi8(static_cast<char>(Cr ? constants::kSse2UnderCr : constants::kSse2UnderCb));
  }
  template <bool Cr>
  static V centre_lo(V v) {
    return _mm_unpacklo_epi8(under<Cr>(), flip(v));
  }
  template <bool Cr>
  static V centre_hi(V v) {
    return _mm_unpackhi_epi8(under<Cr>(), flip(v));
  }
  template <bool Cr>
  static V centre_half(const std::uint8_t *p) {
    return centre_lo<Cr>(_mm_loadl_epi64(reinterpret_cast<const V *>(p)));
  }
  // The form of the inverse table whose affine slope is K.
  template <int K>
  static constexpr constants::Sse2Form form() {
    using namespace constants;
    static_assert(K == cr2r.k || K == cr2g.k || K == cb2b.k || K == cb2g.k);
    if constexpr (K == cr2r.k) return cr2r_sse2;
    if constexpr (K == cr2g.k) return cr2g_sse2;
    if constexpr (K == cb2b.k) return cb2b_sse2;
    return cb2g_sse2;
  }
  template <int K>
  static V inverse_term(V x) {
    constexpr constants::Sse2Form u = form<K>();
    const V q = _mm_mulhi_epi16(x, set16(u.f));
    if constexpr (u.a == 0) {
      return _mm_srai_epi16(q, u.s);
    } else {
      return _mm_srai_epi16(_mm_add_epi16(q, set16(u.a)), u.s);
    }
  }

  // ---- packed pixels ----
  // The even and the odd bytes of a then b.
  static V even_bytes(V a, V b) {
    const V low = _mm_set1_epi16(0xff);
    return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
  }
  static V odd_bytes(V a, V b) {
    return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  }
  // Bytes 0..2 of each 32-bit lane side by side: 12 bytes, then 4 zeros.
  static V squeeze(V q) {
    const V first = _mm_set_epi32(0, 0xffffff, 0, 0xffffff);
    const V second =
        _mm_set_epi32(0xffff, static_cast<int>(0xff000000u), 0xffff, static_cast<int>(0xff000000u));
    const V t = _mm_or_si128(_mm_and_si128(q, first), _mm_and_si128(_mm_srli_epi64(q, 8), second));
    const V six = _mm_set_epi32(0, 0, 0xffff, -1);  // bytes 0..5 (6, 7 are zero)
    return _mm_or_si128(_mm_and_si128(t, six), _mm_srli_si128(_mm_andnot_si128(six, t), 2));
  }
  // Four pixels of 3 bytes (the low 12 bytes of g) in 32-bit lanes, bytes
  // 0..2 each.
  static V spread(V g) {
    const V t = _mm_unpacklo_epi64(g, _mm_srli_si128(g, 6));  // pixels 0, 1 | 2, 3
    const V first = _mm_set_epi32(0, 0xffffff, 0, 0xffffff);
    const V second = _mm_set_epi32(0xffffff, 0, 0xffffff, 0);
    return _mm_or_si128(_mm_and_si128(t, first), _mm_and_si128(_mm_slli_epi64(t, 8), second));
  }
  // 16 pixels of packing P -> R, G, B.
  template <int P>
  static void load_packed(const std::uint8_t *s, V &r, V &g, V &b) {
    V q[4];
    if constexpr (packed_bytes(P) == 4) {
      q[0] = load(s);
      q[1] = load(s + 16);
      q[2] = load(s + 32);
      q[3] = load(s + 48);
    } else {
      const V v0 = load(s), v1 = load(s + 16), v2 = load(s + 32);
      q[0] = spread(v0);
      q[1] = spread(_mm_or_si128(_mm_srli_si128(v0, 12), _mm_slli_si128(v1, 4)));
      q[2] = spread(_mm_or_si128(_mm_srli_si128(v1, 8), _mm_slli_si128(v2, 8)));
      q[3] = spread(_mm_srli_si128(v2, 4));
    }
    // Bytes 0 and 2 of each pixel, then 1 and 3, in 16-bit lanes.
    const V e01 = even_bytes(q[0], q[1]), e23 = even_bytes(q[2], q[3]);
    const V o01 = odd_bytes(q[0], q[1]), o23 = odd_bytes(q[2], q[3]);
    const V c0 = even_bytes(e01, e23), c2 = odd_bytes(e01, e23), c1 = even_bytes(o01, o23);
    r = packed_r(P) == 0 ? c0 : c2;
    g = c1;
    b = packed_r(P) == 0 ? c2 : c0;
  }
  // R, G, B of 16 pixels -> packing P.
  template <int P>
  static void store_packed(std::uint8_t *d, V r, V g, V b) {
    const V c0 = packed_r(P) == 0 ? r : b, c2 = packed_r(P) == 0 ? b : r;
    const V x = packed_bytes(P) == 4 ? _mm_set1_epi8(-1) : _mm_setzero_si128();
    const V lo01 = _mm_unpacklo_epi8(c0, g), hi01 = _mm_unpackhi_epi8(c0, g);
    const V lo2x = _mm_unpacklo_epi8(c2, x), hi2x = _mm_unpackhi_epi8(c2, x);
    const V q[4] = {_mm_unpacklo_epi16(lo01, lo2x), _mm_unpackhi_epi16(lo01, lo2x),
                    _mm_unpacklo_epi16(hi01, hi2x), _mm_unpackhi_epi16(hi01, hi2x)};
    if constexpr (packed_bytes(P) == 4) {
      store(d, q[0]);
      store(d + 16, q[1]);
      store(d + 32, q[2]);
      store(d + 48, q[3]);
    } else {
      const V g0 = squeeze(q[0]), g1 = squeeze(q[1]), g2 = squeeze(q[2]), g3 = squeeze(q[3]);
      store(d, _mm_or_si128(g0, _mm_slli_si128(g1, 12)));
      store(d + 16, _mm_or_si128(_mm_srli_si128(g1, 4), _mm_slli_si128(g2, 8)));
      store(d + 32, _mm_or_si128(_mm_srli_si128(g2, 8), _mm_slli_si128(g3, 4)));
    }
  }
};

}  // namespace
}  // namespace framefeed::cspace

#endif
