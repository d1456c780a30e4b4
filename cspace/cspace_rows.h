// The row functions of each variant (internal).
//
// A variant's set starts from the reference rows and replaces those that it
// has vector rows for; a conversion without a vector row on an instruction
// set runs the reference row there. Every vector row, of the converters and
// of the 4:2:2 unpacking alike, covers the largest multiple of its block
// width and finishes the rest of the row with the reference row, so no byte
// outside a row is read or written, whatever the width and alignment.
// Vector rows read a whole block of sources before writing its results: a
// destination may be the same row as a source where both hold the same
// pixels (any plane in planar 4:4:4, the luma plane in 4:2:2 and 4:2:0 to
// planar RGB), and the luma plane may start at its packed source row, as
// with the reference rows. Nothing else may overlap.
#ifndef FRAMEFEED_CSPACE_ROWS_H
#define FRAMEFEED_CSPACE_ROWS_H

#include <cstdint>

#include "cspace_row.h"
#include "simd.h"

namespace framefeed::cspace {

struct RowSet {
  RgbToYcbcrRow rgb_to_ycbcr;
  YcbcrToRgbRow ycbcr_to_rgb;
  YcbcrToRgbRow ycbcr422_to_rgb;
  Ycbcr420ToRgbRow ycbcr420_to_rgb;
  // Packed, indexed by cspace_packing.
  YcbcrToPackedRow ycbcr_to_packed[kPackings];
  YcbcrToPackedRow ycbcr422_to_packed[kPackings];
  Ycbcr420ToPackedRow ycbcr420_to_packed[kPackings];
  PackedToYcbcrRow packed_to_ycbcr[kPackings];
  // Interleaved 4:2:2 frames into planes.
  UnpackLumaRow unpack_luma;
  UnpackColourRow unpack_colour;
};

// The rows of a variant, or null when this process cannot run it (always
// for Variant::refused).
const RowSet *rows_for(simd::Variant v);

// The rows of simd::selected(), resolved once; null when refused.
const RowSet *active_rows();

// The image loops of the public converters over the given rows: the same
// arguments and results as cspace_rgb_to_ycbcr_u8 and the others, and -1
// when rows is null.
int rgb_to_ycbcr_image(const RowSet *rows, std::uint8_t *y, std::int32_t y_stride, std::uint8_t *cb,
                       std::int32_t cb_stride, std::uint8_t *cr, std::int32_t cr_stride,
                       const std::uint8_t *r, std::int32_t r_stride, const std::uint8_t *g,
                       std::int32_t g_stride, const std::uint8_t *b, std::int32_t b_stride,
                       std::int32_t width, std::int32_t height);
int ycbcr_to_rgb_image(const RowSet *rows, std::uint8_t *r, std::int32_t r_stride, std::uint8_t *g,
                       std::int32_t g_stride, std::uint8_t *b, std::int32_t b_stride,
                       const std::uint8_t *y, std::int32_t y_stride, const std::uint8_t *cb,
                       std::int32_t cb_stride, const std::uint8_t *cr, std::int32_t cr_stride,
                       std::int32_t width, std::int32_t height);
int ycbcr422_to_rgb_image(const RowSet *rows, std::uint8_t *r, std::int32_t r_stride,
                          std::uint8_t *g, std::int32_t g_stride, std::uint8_t *b,
                          std::int32_t b_stride, const std::uint8_t *y, std::int32_t y_stride,
                          const std::uint8_t *cb, std::int32_t cb_stride, const std::uint8_t *cr,
                          std::int32_t cr_stride, std::int32_t width, std::int32_t height);
int ycbcr420_to_rgb_image(const RowSet *rows, std::uint8_t *r, std::int32_t r_stride,
                          std::uint8_t *g, std::int32_t g_stride, std::uint8_t *b,
                          std::int32_t b_stride, const std::uint8_t *y, std::int32_t y_stride,
                          const std::uint8_t *cb, std::int32_t cb_stride, const std::uint8_t *cr,
                          std::int32_t cr_stride, std::int32_t width, std::int32_t height);

// The image loops of the packed converters, as above (packing checked).
int ycbcr_to_packed_image(const RowSet *rows, std::uint8_t *dst, std::int32_t dst_stride,
                          int packing, const std::uint8_t *y, std::int32_t y_stride,
                          const std::uint8_t *cb, std::int32_t cb_stride, const std::uint8_t *cr,
                          std::int32_t cr_stride, std::int32_t width, std::int32_t height);
int ycbcr422_to_packed_image(const RowSet *rows, std::uint8_t *dst, std::int32_t dst_stride,
                             int packing, const std::uint8_t *y, std::int32_t y_stride,
                             const std::uint8_t *cb, std::int32_t cb_stride, const std::uint8_t *cr,
                             std::int32_t cr_stride, std::int32_t width, std::int32_t height);
int ycbcr420_to_packed_image(const RowSet *rows, std::uint8_t *dst, std::int32_t dst_stride,
                             int packing, const std::uint8_t *y, std::int32_t y_stride,
                             const std::uint8_t *cb, std::int32_t cb_stride, const std::uint8_t *cr,
                             std::int32_t cr_stride, std::int32_t width, std::int32_t height);
int packed_to_ycbcr_image(const RowSet *rows, std::uint8_t *y, std::int32_t y_stride,
                          std::uint8_t *cb, std::int32_t cb_stride, std::uint8_t *cr,
                          std::int32_t cr_stride, const std::uint8_t *src, std::int32_t src_stride,
                          int packing, std::int32_t width, std::int32_t height);

// The image loops of the 4:2:2 unpacking (the YCbCr capture's, with no
// public function), over rows that are not null. The source is a frame of
// rows of 2 * width bytes with no gap between rows; every plane has its own
// stride. Nothing is written for a width or height of 0 or less. Luma: byte
// r * y_stride + i of the plane is source byte r * 2 * width + 2 * i + 1.
// Colour (width even): the source group r * 2 * width + 4 * k gives Cb byte
// r * c_stride + k, luma bytes r * y_stride + 2k and 2k + 1, Cr byte
// r * c_stride + k.
void unpack_luma_image(const RowSet *rows, std::uint8_t *y, std::int32_t y_stride,
                       const std::uint8_t *src, std::int32_t width, std::int32_t height);
void unpack_colour_image(const RowSet *rows, std::uint8_t *y, std::int32_t y_stride,
                         std::uint8_t *cb, std::uint8_t *cr, std::int32_t c_stride,
                         const std::uint8_t *src, std::int32_t width, std::int32_t height);

// Block rows of the instruction sets: width is a positive multiple of the
// block (16 pixels, AVX2 32).
#define FRAMEFEED_CSPACE_DECLARE_BLOCK_ROWS(isa)                                              \
  void rgb_to_ycbcr_blocks_##isa(const std::uint8_t *r, const std::uint8_t *g,                \
                                 const std::uint8_t *b, std::uint8_t *y, std::uint8_t *cb,    \
                                 std::uint8_t *cr, int width);                                \
  void ycbcr_to_rgb_blocks_##isa(const std::uint8_t *y, const std::uint8_t *cb,               \
                                 const std::uint8_t *cr, std::uint8_t *r, std::uint8_t *g,    \
                                 std::uint8_t *b, int width);                                 \
  void ycbcr422_to_rgb_blocks_##isa(const std::uint8_t *y, const std::uint8_t *cb,            \
                                    const std::uint8_t *cr, std::uint8_t *r, std::uint8_t *g, \
                                    std::uint8_t *b, int width);                              \
  void ycbcr420_to_rgb_blocks_##isa(                                                          \
      const std::uint8_t *y0, const std::uint8_t *y1, const std::uint8_t *cb,                 \
      const std::uint8_t *cr, std::uint8_t *r0, std::uint8_t *g0, std::uint8_t *b0,           \
      std::uint8_t *r1, std::uint8_t *g1, std::uint8_t *b1, int width);

#define FRAMEFEED_CSPACE_DECLARE_UNPACK_ROWS(isa)                                             \
  void unpack_luma_blocks_##isa(const std::uint8_t *src, std::uint8_t *y, int width);         \
  void unpack_colour_blocks_##isa(const std::uint8_t *src, std::uint8_t *y, std::uint8_t *cb, \
                                  std::uint8_t *cr, int width);

// Packed block rows (cspace_row.h), one instance per packing, defined in
// the file of their instruction set.
#if defined(__x86_64__)
FRAMEFEED_CSPACE_DECLARE_BLOCK_ROWS(sse2)
FRAMEFEED_CSPACE_DECLARE_BLOCK_ROWS(avx2)
FRAMEFEED_CSPACE_DECLARE_PACKED(blocks_sse2)
FRAMEFEED_CSPACE_DECLARE_PACKED(blocks_avx2)
FRAMEFEED_CSPACE_DECLARE_UNPACK_ROWS(sse2)
FRAMEFEED_CSPACE_DECLARE_UNPACK_ROWS(avx2)
#elif defined(__arm__)
FRAMEFEED_CSPACE_DECLARE_BLOCK_ROWS(neon)
FRAMEFEED_CSPACE_DECLARE_PACKED(blocks_neon)
FRAMEFEED_CSPACE_DECLARE_UNPACK_ROWS(neon)
#endif

}  // namespace framefeed::cspace

#endif
