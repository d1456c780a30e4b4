// Block rows of the packed conversions for AVX2 (cspace_isa_avx2.h), 32
// pixels a block, with the arithmetic of the x86 rows (cspace_row_x86.inc)
// on the even and odd pixels of a block instead of its low and high halves.
//
// Splitting a byte vector into its even and odd bytes is an and and a shift,
// where the halves take two unpacks (the shuffle unit is the tight one of
// these rows). 4:2:2 and 4:2:0 chroma sample i belongs to pixels 2i and
// 2i + 1, lane i of both halves, so its terms are used as they are, with no
// spreading over pixel pairs. The saturating pack of the two halves leaves
// each 128-bit lane of a channel as its even pixels, then its odd ones
// (EvenOdd order); the byte shuffles of the store read that order directly.
#include <cstdint>

#include "cspace_isa_avx2.h"
#include "cspace_rows.h"

namespace framefeed::cspace {
namespace {

#include "cspace_packed_x86.inc"

using V = __m256i;

inline V even16(V v) { return _mm256_and_si256(v, _mm256_set1_epi16(0x00ff)); }
inline V odd16(V v) { return _mm256_srli_epi16(v, 8); }

// 4:4:4 chroma as 2 X, X = c - 128: the sample's top bit flipped gives X as
// a signed byte, and one unsigned-by-signed multiply-add of byte pairs
// doubles the even or the odd ones into 16-bit lanes. 2 X lets every
// inverse slope (all even, in units of 2^-15) go into one rounding multiply
// at half its size, where X needs an added X for the slopes of 2^15 and
// more: (2 X * k / 2 + 2^14) >> 15 is the affine form itself.
inline V centred_bytes(V v) { return _mm256_xor_si256(v, _mm256_set1_epi8(-128)); }
inline V twice_even(V x) { return _mm256_maddubs_epi16(_mm256_set1_epi16(2), x); }
inline V twice_odd(V x) { return _mm256_maddubs_epi16(_mm256_set1_epi16(0x0200), x); }

template <int K>
inline V doubled_term(V x2) {
  static_assert(K % 2 == 0 && K / 2 > -32768 && K / 2 < 32768);
  return _mm256_mulhrs_epi16(x2, _mm256_set1_epi16(static_cast<short>(K / 2)));
}

// chroma_terms (cspace_row_x86.inc) on 2 X.
inline Terms<Avx2> doubled_terms(V cb2, V cr2) {
  using namespace constants;
  static_assert(cr2r.c == 128 && cb2b.c == 128 && cr2g.c == 128 && cb2g.c == 128);
  static_assert(cr2r.r == 16384 && cb2b.r == 16384 && cr2g.r == 16384 && cb2g.r == 16384);
  static_assert(cr2r.d == 0 && cb2b.d == 0 && cr2g.d == 0 && cb2g.d == 0);
  return {doubled_term<cr2r.k>(cr2),
          _mm256_add_epi16(doubled_term<cr2g.k>(cr2), doubled_term<cb2g.k>(cb2)),
          doubled_term<cb2b.k>(cb2)};
}

// The byte of a lane in EvenOdd order that holds pixel p of the lane.
constexpr int evenodd_byte(int p) { return (p % 2) * 8 + p / 2; }

// A lane's 16 pixels of 3 bytes fill three 16-byte chunks; byte j of chunk
// k is channel (j + k) % 3 (channels in memory order). Each channel is
// shuffled once so that at every byte j it holds the pixel that the one
// chunk taking that channel at j needs; each chunk is then two blends of
// the three shuffled channels (by j % 3), where taking every chunk's bytes
// from every channel apart would be nine shuffles and six ors.
constexpr Shuffle make_evenodd_spread(int c) {
  Shuffle m{};
  for (int j = 0; j < 16; ++j) {
    const int k = ((c - j) % 3 + 3) % 3;
    m.b[j] = static_cast<std::int8_t>(evenodd_byte((16 * k + j) / 3));
  }
  return m;
}
constexpr Shuffle kEvenOddSpread[3] = {make_evenodd_spread(0), make_evenodd_spread(1),
                                       make_evenodd_spread(2)};

// R, G, B of 32 pixels in EvenOdd order -> packing P: each lane's pixels
// spread within the lane, the lanes regrouped into whole-vector stores.
template <int P>
inline void store_evenodd(std::uint8_t *d, V r, V g, V b) {
  const V c0 = packed_r(P) == 0 ? r : b, c2 = packed_r(P) == 0 ? b : r;
  if constexpr (packed_bytes(P) == 4) {
    const V x = _mm256_set1_epi8(-1);
    // 16-bit pairs of channels 0, 1 and of channel 2 and the fourth byte,
    // of the even and the odd pixels.
    const V e01 = _mm256_unpacklo_epi8(c0, g), o01 = _mm256_unpackhi_epi8(c0, g);
    const V e2x = _mm256_unpacklo_epi8(c2, x), o2x = _mm256_unpackhi_epi8(c2, x);
    // Pixels 0 2 4 6, 8 10 12 14, 1 3 5 7, 9 11 13 15 of each lane.
    const V e0 = _mm256_unpacklo_epi16(e01, e2x), e1 = _mm256_unpackhi_epi16(e01, e2x);
    const V o0 = _mm256_unpacklo_epi16(o01, o2x), o1 = _mm256_unpackhi_epi16(o01, o2x);
    // Pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
    const V p0 = _mm256_unpacklo_epi32(e0, o0), p1 = _mm256_unpackhi_epi32(e0, o0);
    const V p2 = _mm256_unpacklo_epi32(e1, o1), p3 = _mm256_unpackhi_epi32(e1, o1);
    Avx2::store(d, _mm256_permute2x128_si256(p0, p1, 0x20));
    Avx2::store(d + 32, _mm256_permute2x128_si256(p2, p3, 0x20));
    Avx2::store(d + 64, _mm256_permute2x128_si256(p0, p1, 0x31));
    Avx2::store(d + 96, _mm256_permute2x128_si256(p2, p3, 0x31));
  } else {
    const V s0 = _mm256_shuffle_epi8(c0, Avx2::both_lanes(kEvenOddSpread[0]));
    const V s1 = _mm256_shuffle_epi8(g, Avx2::both_lanes(kEvenOddSpread[1]));
    const V s2 = _mm256_shuffle_epi8(c2, Avx2::both_lanes(kEvenOddSpread[2]));
    const V o0 = Avx2::chunk_blend(s0, s1, s2), o1 = Avx2::chunk_blend(s1, s2, s0),
            o2 = Avx2::chunk_blend(s2, s0, s1);
    Avx2::store(d, _mm256_permute2x128_si256(o0, o1, 0x20));
    Avx2::store(d + 32, _mm256_permute2x128_si256(o2, o0, 0x30));
    Avx2::store(d + 64, _mm256_permute2x128_si256(o1, o2, 0x31));
  }
}

// One block of luma with the terms of its even and odd pixels, stored.
template <int P>
inline void put_evenodd(const std::uint8_t *y, const Terms<Avx2> &te, const Terms<Avx2> &to,
                        std::uint8_t *d) {
  const V luma = Avx2::load(y);
  const V ye = even16(luma), yo = odd16(luma);
  const V r = _mm256_packus_epi16(_mm256_add_epi16(ye, te.r), _mm256_add_epi16(yo, to.r));
  const V g = _mm256_packus_epi16(_mm256_add_epi16(ye, te.g), _mm256_add_epi16(yo, to.g));
  const V b = _mm256_packus_epi16(_mm256_add_epi16(ye, te.b), _mm256_add_epi16(yo, to.b));
  store_evenodd<P>(d, r, g, b);
}

// The terms of 16 chroma samples, in order over the 16-bit lanes: sample i
// in lane i of the even and odd halves of a block of 32 pixels.
inline Terms<Avx2> half_terms(const std::uint8_t *cb, const std::uint8_t *cr) {
  return chroma_terms<Avx2>(Avx2::centre_half<false>(cb), Avx2::centre_half<true>(cr));
}

}  // namespace

template <int P>
void ycbcr_to_packed_blocks_avx2(const std::uint8_t *y, const std::uint8_t *cb,
                                 const std::uint8_t *cr, std::uint8_t *dst, int width) {
  for (int x = 0; x < width; x += Avx2::kBlock) {
    const V xcb = centred_bytes(Avx2::load(cb + x)), xcr = centred_bytes(Avx2::load(cr + x));
    const Terms<Avx2> te = doubled_terms(twice_even(xcb), twice_even(xcr));
    const Terms<Avx2> to = doubled_terms(twice_odd(xcb), twice_odd(xcr));
    put_evenodd<P>(y + x, te, to, dst + packed_bytes(P) * x);
  }
}

template <int P>
void ycbcr422_to_packed_blocks_avx2(const std::uint8_t *y, const std::uint8_t *cb,
                                    const std::uint8_t *cr, std::uint8_t *dst, int width) {
  for (int x = 0; x < width; x += Avx2::kBlock) {
    const Terms<Avx2> t = half_terms(cb + x / 2, cr + x / 2);
    put_evenodd<P>(y + x, t, t, dst + packed_bytes(P) * x);
  }
}

// One row after the other, each as 4:2:2: the terms are computed twice, but
// the memory sees four streams at a time instead of six, which keeps pace
// better once the image no longer fits the cache.
template <int P>
void ycbcr420_to_packed_blocks_avx2(const std::uint8_t *y0, const std::uint8_t *y1,
                                    const std::uint8_t *cb, const std::uint8_t *cr,
                                    std::uint8_t *dst0, std::uint8_t *dst1, int width) {
  ycbcr422_to_packed_blocks_avx2<P>(y0, cb, cr, dst0, width);
  ycbcr422_to_packed_blocks_avx2<P>(y1, cb, cr, dst1, width);
}

template <int P>
void packed_to_ycbcr_blocks_avx2(const std::uint8_t *src, std::uint8_t *y, std::uint8_t *cb,
                                 std::uint8_t *cr, int width) {
  packed_to_ycbcr_blocks<Avx2, P>(src, y, cb, cr, width);
}

FRAMEFEED_CSPACE_INSTANTIATE_PACKED(blocks_avx2)

}  // namespace framefeed::cspace
