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
  static V add8(V a, V b) { return _mm_add_epi8(a, b); }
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
  // 8 bytes from p in the low half.
  static V load8(const std::uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const V *>(p)); }
  // Four pixels of 3 bytes at p, of which the bytes from p + 12 on are not
  // read, in 32-bit lanes, bytes 0..2 each: pixels 0, 1 and 2, 3 in the two
  // halves, the second of each half moved up a byte.
  template <bool Last>
  static V spread(const std::uint8_t *p) {
    const V hi = Last ? _mm_srli_epi64(load8(p + 4), 16) : load8(p + 6);
    const V t = _mm_unpacklo_epi64(load8(p), hi);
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
      q[0] = spread<false>(s);
      q[1] = spread<false>(s + 12);
      q[2] = spread<false>(s + 24);
      q[3] = spread<true>(s + 36);
    }
    // Four rounds of byte unpacks turn pixels 4i..4i+3 of q[i] into
    // channels: pixels 0, 8 | 1, 9 ...; 0, 4, 8, 12 | 1, 5, 9, 13 ...; the
    // even pixels of two channels and the odd ones; each channel in order.
    const V a0 = _mm_unpacklo_epi8(q[0], q[2]), a1 = _mm_unpackhi_epi8(q[0], q[2]);
    const V a2 = _mm_unpacklo_epi8(q[1], q[3]), a3 = _mm_unpackhi_epi8(q[1], q[3]);
    const V b0 = _mm_unpacklo_epi8(a0, a2), b1 = _mm_unpackhi_epi8(a0, a2);
    const V b2 = _mm_unpacklo_epi8(a1, a3), b3 = _mm_unpackhi_epi8(a1, a3);
    const V e01 = _mm_unpacklo_epi8(b0, b2), o01 = _mm_unpacklo_epi8(b1, b3);
    const V e23 = _mm_unpackhi_epi8(b0, b2), o23 = _mm_unpackhi_epi8(b1, b3);
    const V c0 = _mm_unpacklo_epi8(e01, o01), c1 = _mm_unpackhi_epi8(e01, o01);
    const V c2 = _mm_unpacklo_epi8(e23, o23);
    r = packed_r(P) == 0 ? c0 : c2;
    g = c1;
    b = packed_r(P) == 0 ? c2 : c0;
  }
  // Four pixels of 3 bytes in 32-bit lanes (byte 3 zero) -> pixels 0, 1
  // and 2, 3 side by side in the two halves, bytes 0..5 each (6, 7 zero).
  static V pairs(V q) {
    const V low = _mm_set_epi32(0, -1, 0, -1);
    return _mm_or_si128(_mm_and_si128(q, low), _mm_srli_epi64(_mm_andnot_si128(low, q), 8));
  }
  static void store8(std::uint8_t *p, V v) { _mm_storel_epi64(reinterpret_cast<V *>(p), v); }
  // The high 8 bytes (movhpd), at any address.
  static void store8_hi(std::uint8_t *p, V v) {
    using Unaligned = double __attribute__((aligned(1), may_alias));
    *reinterpret_cast<Unaligned *>(p) = _mm_castsi128_pd(v)[1];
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
      // Pixel pairs of 6 bytes stored 8 bytes at a time, in order, each
      // store's last two bytes written again by the next; the last store
      // ends at the block's end, holding the two bytes before the last pair.
      const V t0 = pairs(q[0]), t1 = pairs(q[1]), t2 = pairs(q[2]), t = pairs(q[3]);
      store8(d, t0);
      store8_hi(d + 6, t0);
      store8(d + 12, t1);
      store8_hi(d + 18, t1);
      store8(d + 24, t2);
      store8_hi(d + 30, t2);
      store8(d + 36, t);
      store8(d + 40, _mm_or_si128(_mm_srli_epi64(t, 32), _mm_slli_epi64(_mm_srli_si128(t, 8), 16)));
    }
  }
};

}  // namespace
}  // namespace framefeed::cspace

#endif
