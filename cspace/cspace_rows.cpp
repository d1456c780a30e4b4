// Row sets of the variants: the block rows of an instruction set on the
// largest multiple of their block, the reference row on the rest (the one
// tail rule of every row family); the reference rows wherever an
// instruction set has no block rows.
#include "cspace_rows.h"

#include <utility>

namespace framefeed::cspace {
namespace {

using U8 = std::uint8_t;

// Rounds width down to a multiple of Block: for Block 32, width 70 gives 70 - 6 = 64, and width 20
// gives 0. The remainder takes the sign of width, so a negative width gives a result that is
// neither above 0 nor below width, and the callers then run neither part.
template <int Block>
constexpr int blocks_part(int width) {
  return width - width % Block;
}

// The block row is a template argument, so every instance is a plain function with the signature a
// RowSet field holds. All six planes are at full width and move on by the same n: with blocks of
// 32 and width 70, the block row does pixels 0 to 63 and the reference row 64 to 69.
template <RgbToYcbcrRow Blocks, int Block>
void rgb_to_ycbcr_row(const U8 *r, const U8 *g, const U8 *b, U8 *y, U8 *cb, U8 *cr, int width) {
  const int n = blocks_part<Block>(width);
  // Block rows take only a positive multiple of their block, so a row narrower than one block must
  // skip the call.
  if (n > 0) Blocks(r, g, b, y, cb, cr, n);
  if (n < width) rgb_to_ycbcr_row_ref(r + n, g + n, b + n, y + n, cb + n, cr + n, width - n);
}

template <YcbcrToRgbRow Blocks, int Block>
void ycbcr_to_rgb_row(const U8 *y, const U8 *cb, const U8 *cr, U8 *r, U8 *g, U8 *b, int width) {
  const int n = blocks_part<Block>(width);
  if (n > 0) Blocks(y, cb, cr, r, g, b, n);
  if (n < width) ycbcr_to_rgb_row_ref(y + n, cb + n, cr + n, r + n, g + n, b + n, width - n);
}

// Chroma at half width: the block part is even, its chroma ends at n / 2.
template <YcbcrToRgbRow Blocks, int Block>
void ycbcr422_to_rgb_row(const U8 *y, const U8 *cb, const U8 *cr, U8 *r, U8 *g, U8 *b, int width) {
  const int n = blocks_part<Block>(width);
  if (n > 0) Blocks(y, cb, cr, r, g, b, n);
  if (n < width) {
    // n counts luma pixels. With blocks of 16 and width 38, n is 32, chroma resumes at sample 16
    // and the tail is 6 pixels, or 3 pairs. The reference row steps in whole pairs, so width must
    // be even for the last pixel to be written.
    ycbcr422_to_rgb_row_ref(y + n, cb + n / 2, cr + n / 2, r + n, g + n, b + n, width - n);
  }
}

// Two luma rows share one chroma row, so both are cut at the same n and the tail restarts both
// from the same chroma sample.
template <Ycbcr420ToRgbRow Blocks, int Block>
void ycbcr420_to_rgb_row(const U8 *y0, const U8 *y1, const U8 *cb, const U8 *cr, U8 *r0, U8 *g0,
                         U8 *b0, U8 *r1, U8 *g1, U8 *b1, int width) {
  const int n = blocks_part<Block>(width);
  if (n > 0) Blocks(y0, y1, cb, cr, r0, g0, b0, r1, g1, b1, n);
  if (n < width) {
    ycbcr420_to_rgb_row_ref(y0 + n, y1 + n, cb + n / 2, cr + n / 2, r0 + n, g0 + n, b0 + n, r1 + n,
                            g1 + n, b1 + n, width - n);
  }
}

// Packed rows: the block part, then the reference row on the rest.
template <auto Blocks, auto Ref, int Block, int Bytes>
void ycbcr_to_packed_row(const U8 *y, const U8 *cb, const U8 *cr, U8 *dst, int width) {
  const int n = blocks_part<Block>(width);
  if (n > 0) Blocks(y, cb, cr, dst, n);
  // Destination offsets are in bytes, plane offsets in samples: at n = 32 with 4 bytes a pixel,
  // the tail starts at dst + 128. Ref must be the instance for the same packing as Blocks, or the
  // layout would change partway along the row.
  if (n < width) Ref(y + n, cb + n, cr + n, dst + Bytes * n, width - n);
}

template <auto Blocks, auto Ref, int Block, int Bytes>
void ycbcr422_to_packed_row(const U8 *y, const U8 *cb, const U8 *cr, U8 *dst, int width) {
  const int n = blocks_part<Block>(width);
  if (n > 0) Blocks(y, cb, cr, dst, n);
  if (n < width) Ref(y + n, cb + n / 2, cr + n / 2, dst + Bytes * n, width - n);
}

template <auto Blocks, auto Ref, int Block, int Bytes>
void ycbcr420_to_packed_row(const U8 *y0, const U8 *y1, const U8 *cb, const U8 *cr, U8 *dst0,
                            U8 *dst1, int width) {
  const int n = blocks_part<Block>(width);
  if (n > 0) Blocks(y0, y1, cb, cr, dst0, dst1, n);
  if (n < width) {
    Ref(y0 + n, y1 + n, cb + n / 2, cr + n / 2, dst0 + Bytes * n, dst1 + Bytes * n, width - n);
  }
}

// The reverse direction: here the source moves on by Bytes * n and the three planes by n.
template <auto Blocks, auto Ref, int Block, int Bytes>
void packed_to_ycbcr_row(const U8 *src, U8 *y, U8 *cb, U8 *cr, int width) {
  const int n = blocks_part<Block>(width);
  if (n > 0) Blocks(src, y, cb, cr, n);
  if (n < width) Ref(src + Bytes * n, y + n, cb + n, cr + n, width - n);
}

// 4:2:2 frames: 2 source bytes a pixel; chroma at half width.
template <UnpackLumaRow Blocks, int Block>
void unpack_luma_row(const U8 *src, U8 *y, int width) {
  const int n = blocks_part<Block>(width);
  if (n > 0) Blocks(src, y, n);
  // The block part has to come first when y starts at src. With width 20 and n = 16, the tail
  // writes bytes 16 to 19, which hold the luma of pixels 8 and 9 that the block part still needs.
  // In this order the tail reads from byte 32 on, beyond the 16 bytes already written.
  if (n < width) unpack_luma_row_ref(src + 2 * n, y + n, width - n);
}

template <UnpackColourRow Blocks, int Block>
void unpack_colour_row(const U8 *src, U8 *y, U8 *cb, U8 *cr, int width) {
  const int n = blocks_part<Block>(width);
  if (n > 0) Blocks(src, y, cb, cr, n);
  // n is even, so src + 2 * n falls on the start of a 4-byte group and the tail begins with a Cb
  // byte, as the reference row expects.
  if (n < width) unpack_colour_row_ref(src + 2 * n, y + n, cb + n / 2, cr + n / 2, width - n);
}

// The initialisers are positional and must follow the field order of RowSet. Several neighbouring
// fields share a type, such as the 4:4:4 and 4:2:2 rows to RGB, so a swap would still compile.
// Expanding P in order puts the instance for packing P at index P of each array.
template <int... P>
constexpr RowSet make_reference_rows(std::integer_sequence<int, P...>) {
  return RowSet{rgb_to_ycbcr_row_ref,
                ycbcr_to_rgb_row_ref,
                ycbcr422_to_rgb_row_ref,
                ycbcr420_to_rgb_row_ref,
                {ycbcr_to_packed_row_ref<P>...},
                {ycbcr422_to_packed_row_ref<P>...},
                {ycbcr420_to_packed_row_ref<P>...},
                {packed_to_ycbcr_row_ref<P>...},
                unpack_luma_row_ref,
                unpack_colour_row_ref};
}

constexpr RowSet reference_rows = make_reference_rows(std::make_integer_sequence<int, kPackings>{});

// The rows of an instruction set, over the reference rows: each macro
// replaces one group of rows, so a set without some vector rows leaves the
// reference rows in their place.
#define FRAMEFEED_CSPACE_PLANAR_ROWS(set, isa, block)                             \
  set.rgb_to_ycbcr = rgb_to_ycbcr_row<rgb_to_ycbcr_blocks_##isa, block>;          \
  set.ycbcr_to_rgb = ycbcr_to_rgb_row<ycbcr_to_rgb_blocks_##isa, block>;          \
  set.ycbcr422_to_rgb = ycbcr422_to_rgb_row<ycbcr422_to_rgb_blocks_##isa, block>; \
  set.ycbcr420_to_rgb = ycbcr420_to_rgb_row<ycbcr420_to_rgb_blocks_##isa, block>

// The lambda is called on the spot to deduce P as 0 to kPackings - 1, and each fold then makes one
// assignment per packing. Blocks, Ref and the byte count all come from the same P, which keeps
// them matched.
#define FRAMEFEED_CSPACE_PACKED_ROWS(set, isa, block)                                             \
  [&]<int... P>(std::integer_sequence<int, P...>) {                                               \
    ((set.ycbcr_to_packed[P] =                                                                    \
          ycbcr_to_packed_row<ycbcr_to_packed_blocks_##isa<P>, ycbcr_to_packed_row_ref<P>, block, \
                              packed_bytes(P)>),                                                  \
     ...);                                                                                        \
    ((set.ycbcr422_to_packed[P] =                                                                 \
          ycbcr422_to_packed_row<ycbcr422_to_packed_blocks_##isa<P>,                              \
                                 ycbcr422_to_packed_row_ref<P>, block, packed_bytes(P)>),         \
     ...);                                                                                        \
    ((set.ycbcr420_to_packed[P] =                                                                 \
          ycbcr420_to_packed_row<ycbcr420_to_packed_blocks_##isa<P>,                              \
                                 ycbcr420_to_packed_row_ref<P>, block, packed_bytes(P)>),         \
     ...);                                                                                        \
    ((set.packed_to_ycbcr[P] =                                                                    \
          packed_to_ycbcr_row<packed_to_ycbcr_blocks_##isa<P>, packed_to_ycbcr_row_ref<P>, block, \
                              packed_bytes(P)>),                                                  \
     ...);                                                                                        \
  }                                                                                               \
  (std::make_integer_sequence<int, kPackings>{})

// Expands to two statements, the last without its semicolon, so it needs a braced body around it.
#define FRAMEFEED_CSPACE_UNPACK_ROWS(set, isa, block)                 \
  set.unpack_luma = unpack_luma_row<unpack_luma_blocks_##isa, block>; \
  set.unpack_colour = unpack_colour_row<unpack_colour_blocks_##isa, block>

#if defined(__x86_64__)
constexpr RowSet sse2_rows = [] {
  // The copy must come before the macros, since it would overwrite the vector rows they put in.
  RowSet set = reference_rows;
  FRAMEFEED_CSPACE_PLANAR_ROWS(set, sse2, 16);
  FRAMEFEED_CSPACE_PACKED_ROWS(set, sse2, 16);
  FRAMEFEED_CSPACE_UNPACK_ROWS(set, sse2, 16);
  return set;
}();
constexpr RowSet avx2_rows = [] {
  RowSet set = reference_rows;
  // The block given here must be the width the AVX2 rows work in. With 16, a width of 48 would
  // reach them whole, though it is no multiple of 32; with 32 they get 32 pixels and the reference
  // row the other 16.
  FRAMEFEED_CSPACE_PLANAR_ROWS(set, avx2, 32);
  FRAMEFEED_CSPACE_PACKED_ROWS(set, avx2, 32);
  FRAMEFEED_CSPACE_UNPACK_ROWS(set, avx2, 32);
  return set;
}();
#elif defined(__arm__)
constexpr RowSet neon_rows = [] {
  RowSet set = reference_rows;
  FRAMEFEED_CSPACE_PLANAR_ROWS(set, neon, 16);
  FRAMEFEED_CSPACE_PACKED_ROWS(set, neon, 16);
  FRAMEFEED_CSPACE_UNPACK_ROWS(set, neon, 16);
  return set;
}();
#endif

#undef FRAMEFEED_CSPACE_PLANAR_ROWS
#undef FRAMEFEED_CSPACE_PACKED_ROWS
#undef FRAMEFEED_CSPACE_UNPACK_ROWS

}  // namespace

// The pointers refer to constant tables of static storage, so callers may keep them and must not
// free them.
const RowSet *rows_for(simd::Variant v) {
  // Checked before the switch, so that a set compiled into this build is not handed out on a
  // processor that cannot run it.
  if (!simd::available(v)) return nullptr;
  switch (v) {
    case simd::Variant::scalar:
      return &reference_rows;
#if defined(__x86_64__)
    case simd::Variant::sse2:
      return &sse2_rows;
    case simd::Variant::avx2:
      return &avx2_rows;
#elif defined(__arm__)
    case simd::Variant::neon:
      return &neon_rows;
#endif
    // Reached by a value that has no case on this architecture, since the vector cases exist only
    // where their sets are compiled.
    default:
      return nullptr;
  }
}

// The first call settles the answer for the whole process, null included; a later change of
// simd::selected() has no effect here. Check for null before using the unpacking image loops,
// which require rows.
const RowSet *active_rows() {
  static const RowSet *const rows = rows_for(simd::selected());  // thread-safe initialisation
  return rows;
}

}  // namespace framefeed::cspace
