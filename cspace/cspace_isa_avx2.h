// The AVX2 vector type of the x86 rows (cspace_row_x86.inc), 32 pixels a
// block. Built with -mavx2 and called only when the processor has AVX2:
// nothing here may be shared with other files (internal linkage only).
#ifndef FRAMEFEED_CSPACE_ISA_AVX2_H
#define FRAMEFEED_CSPACE_ISA_AVX2_H

#include <immintrin.h>

#include <cstdint>

#include "cspace_constants.h"
#include "cspace_row.h"

namespace framefeed::cspace {
namespace {

// A 16-byte shuffle control (pshufb): result byte j is source byte b[j],
// or zero where b[j] has its top bit set.
struct Shuffle {
  std::int8_t b[16];
};

// Four pixels of N bytes from offset `skip` -> their channel 0, 1, 2 bytes
// in 32-bit lanes 0, 1, 2 (lane 3 zero).
template <int N, int Skip>
constexpr Shuffle gather_mask() {
  Shuffle m{};
  for (int j = 0; j < 16; ++j) {
    const int lane = j / 4, pixel = j % 4;
    m.b[j] = static_cast<std::int8_t>(lane == 3 ? -128 : Skip + N * pixel + lane);
  }
  return m;
}

// 16 pixels of 3 bytes gathered from the two blends of their three
// chunks that hold channel C at every byte (see Avx2::chunk_blend): pixel
// p of the channel is at byte (3 p + C) % 16.
template <int C>
constexpr Shuffle gather3_mask() {
  Shuffle m{};
  for (int p = 0; p < 16; ++p) m.b[p] = static_cast<std::int8_t>((3 * p + C) % 16);
  return m;
}
constexpr Shuffle kGather3[3] = {gather3_mask<0>(), gather3_mask<1>(), gather3_mask<2>()};
constexpr Shuffle kGather4 = gather_mask<4, 0>();

// Bytes j of a 16-byte lane with j % 3 == R: the blend masks of 3-byte
// pixels.
constexpr Shuffle third_mask(int r) {
  Shuffle m{};
  for (int j = 0; j < 16; ++j) m.b[j] = static_cast<std::int8_t>(j % 3 == r ? -1 : 0);
  return m;
}
constexpr Shuffle kThird1 = third_mask(1);
constexpr Shuffle kThird2 = third_mask(2);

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
  static V packs(V lo, V hi) { return _mm256_packs_epi16(lo, hi); }
  static V add8(V a, V b) { return _mm256_add_epi8(a, b); }
  static V avg8(V a, V b) { return _mm256_avg_epu8(a, b); }
  static V bit_not(V v) { return _mm256_xor_si256(v, _mm256_set1_epi8(-1)); }
  static V set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static V mulh(V a, V b) { return _mm256_mulhi_epi16(a, b); }
  static V mulhu(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  template <int N>
  static V srli16(V v) {
    return _mm256_srli_epi16(v, N);
  }
  static V opaque(V v) {
    asm("" : "+x"(v));
    return v;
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

  // ---- packed pixels ----
  // Byte shuffles work within 128-bit lanes: lane 0 holds pixels 0..15 of a
  // block, lane 1 pixels 16..31.
  static V lanes(const std::uint8_t *lo, const std::uint8_t *hi) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lo));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
  }
  static V both_lanes(const Shuffle &m) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(m.b)));
  }
  // Per lane, byte j of a from bytes j % 3 == 0, of b from j % 3 == 1, of
  // c from j % 3 == 2. For 16 pixels of 3 bytes in three chunks, chunk k
  // holds channel (j + k) % 3 at byte j, so blending chunks (k, k + 2,
  // k + 1) gives channel k at every byte, and, the other way, blending
  // vectors that hold channels (k, k + 1, k + 2) at every byte gives chunk k.
  static V chunk_blend(V a, V b, V c) {
    const V ab = _mm256_blendv_epi8(a, b, both_lanes(kThird1));
    return _mm256_blendv_epi8(ab, c, both_lanes(kThird2));
  }
  // 32 pixels of packing P -> R, G, B.
  template <int P>
  static void load_packed(const std::uint8_t *s, V &r, V &g, V &b) {
    constexpr int n = packed_bytes(P);
    V c0, c1, c2;
    if constexpr (n == 3) {
      // Chunk k of lane 0 (pixels 0..15) and of lane 1 (16..31).
      const V k0 = lanes(s, s + 48), k1 = lanes(s + 16, s + 64), k2 = lanes(s + 32, s + 80);
      c0 = _mm256_shuffle_epi8(chunk_blend(k0, k2, k1), both_lanes(kGather3[0]));
      c1 = _mm256_shuffle_epi8(chunk_blend(k1, k0, k2), both_lanes(kGather3[1]));
      c2 = _mm256_shuffle_epi8(chunk_blend(k2, k1, k0), both_lanes(kGather3[2]));
    } else {
      // Each lane of Vi gathers four pixels (groups i and i + 4 of the
      // block) into 32-bit lanes of one channel each, which two rounds of
      // unpacks turn into channels of 16 pixels.
      const V m = both_lanes(kGather4);
      const V v[4] = {_mm256_shuffle_epi8(lanes(s, s + 64), m),
                      _mm256_shuffle_epi8(lanes(s + 16, s + 80), m),
                      _mm256_shuffle_epi8(lanes(s + 32, s + 96), m),
                      _mm256_shuffle_epi8(lanes(s + 48, s + 112), m)};
      const V a = _mm256_unpacklo_epi32(v[0], v[1]), c = _mm256_unpacklo_epi32(v[2], v[3]);
      c0 = _mm256_unpacklo_epi64(a, c);
      c1 = _mm256_unpackhi_epi64(a, c);
      c2 = _mm256_unpacklo_epi64(_mm256_unpackhi_epi32(v[0], v[1]),
                                 _mm256_unpackhi_epi32(v[2], v[3]));
    }
    r = packed_r(P) == 0 ? c0 : c2;
    g = c1;
    b = packed_r(P) == 0 ? c2 : c0;
  }
};

}  // namespace
}  // namespace framefeed::cspace

#endif
