// Row sets of the variants: the block rows of an instruction set on the
// largest multiple of their block, the reference row on the rest.
#include "cspace_rows.h"

namespace framefeed::cspace {
namespace {

using U8 = std::uint8_t;

template <int Block>
constexpr int blocks_part(int width) {
  return width - width % Block;
}

template <RgbToYcbcrRow Blocks, int Block>
void rgb_to_ycbcr_row(const U8 *r, const U8 *g, const U8 *b, U8 *y, U8 *cb, U8 *cr, int width) {
  const int n = blocks_part<Block>(width);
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
    ycbcr422_to_rgb_row_ref(y + n, cb + n / 2, cr + n / 2, r + n, g + n, b + n, width - n);
  }
}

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

#define FRAMEFEED_CSPACE_ROW_SET(isa, block)                      \
  RowSet {                                                        \
    rgb_to_ycbcr_row<rgb_to_ycbcr_blocks_##isa, block>,           \
        ycbcr_to_rgb_row<ycbcr_to_rgb_blocks_##isa, block>,       \
        ycbcr422_to_rgb_row<ycbcr422_to_rgb_blocks_##isa, block>, \
        ycbcr420_to_rgb_row<ycbcr420_to_rgb_blocks_##isa, block>  \
  }

constexpr RowSet reference_rows{rgb_to_ycbcr_row_ref, ycbcr_to_rgb_row_ref, ycbcr422_to_rgb_row_ref,
                                ycbcr420_to_rgb_row_ref};
#if defined(__x86_64__)
constexpr RowSet sse2_rows = FRAMEFEED_CSPACE_ROW_SET(sse2, 16);
constexpr RowSet avx2_rows = FRAMEFEED_CSPACE_ROW_SET(avx2, 32);
#elif defined(__arm__)
constexpr RowSet neon_rows = FRAMEFEED_CSPACE_ROW_SET(neon, 16);
#endif

}  // namespace

const RowSet *rows_for(simd::Variant v) {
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
    default:
      return nullptr;
  }
}

const RowSet *active_rows() {
  static const RowSet *const rows = rows_for(simd::selected());  // thread-safe initialisation
  return rows;
}

}  // namespace framefeed::cspace
