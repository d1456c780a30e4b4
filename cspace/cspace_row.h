// Row functions of the colour-space converters (internal).
//
// A row function converts one row (4:2:0: one pair of luma rows) of
// `width` pixels; the image loops (cspace_convert.cpp, cspace_packed.cpp,
// cspace_unpack.cpp) check the arguments and walk the planes with their
// strides. The *_ref rows are the reference: any faster row must give
// exactly their bytes. The converters' rows read each pixel's source
// samples before writing its results, so a destination may be the same row
// as a source.
#ifndef FRAMEFEED_CSPACE_ROW_H
#define FRAMEFEED_CSPACE_ROW_H

#include <cstdint>

namespace framefeed::cspace {

// width pixels of R, G, B -> Y, Cb, Cr.
using RgbToYcbcrRow = void (*)(const std::uint8_t *r, const std::uint8_t *g, const std::uint8_t *b,
                               std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr, int width);

// width pixels of Y, Cb, Cr -> R, G, B. 4:4:4: width chroma samples;
// 4:2:2: width / 2 chroma samples (width even), each for two pixels.
using YcbcrToRgbRow = void (*)(const std::uint8_t *y, const std::uint8_t *cb,
                               const std::uint8_t *cr, std::uint8_t *r, std::uint8_t *g,
                               std::uint8_t *b, int width);

// Two luma rows y0, y1 sharing one row of width / 2 chroma samples (width
// even) -> two RGB rows.
using Ycbcr420ToRgbRow = void (*)(const std::uint8_t *y0, const std::uint8_t *y1,
                                  const std::uint8_t *cb, const std::uint8_t *cr, std::uint8_t *r0,
                                  std::uint8_t *g0, std::uint8_t *b0, std::uint8_t *r1,
                                  std::uint8_t *g1, std::uint8_t *b1, int width);

// ---- packed pixels ----

// The layouts of cspace_packing: 3 or 4 bytes a pixel, R, G, B in memory
// order or B, G, R, the fourth byte 255 on output and ignored on input.
constexpr int kPackings = 4;
constexpr int packed_bytes(int packing) { return packing >= 2 ? 4 : 3; }
// Byte offsets of R and B in a pixel (G is always at 1).
constexpr int packed_r(int packing) { return (packing & 1) != 0 ? 2 : 0; }
constexpr int packed_b(int packing) { return (packing & 1) != 0 ? 0 : 2; }

// width pixels of Y, Cb, Cr -> one packed row (4:4:4: width chroma samples;
// 4:2:2: width / 2, width even).
using YcbcrToPackedRow = void (*)(const std::uint8_t *y, const std::uint8_t *cb,
                                  const std::uint8_t *cr, std::uint8_t *dst, int width);
// Two luma rows sharing one row of width / 2 chroma samples -> two packed
// rows.
using Ycbcr420ToPackedRow = void (*)(const std::uint8_t *y0, const std::uint8_t *y1,
                                     const std::uint8_t *cb, const std::uint8_t *cr,
                                     std::uint8_t *dst0, std::uint8_t *dst1, int width);
// One packed row of width pixels -> Y, Cb, Cr.
using PackedToYcbcrRow = void (*)(const std::uint8_t *src, std::uint8_t *y, std::uint8_t *cb,
                                  std::uint8_t *cr, int width);

// The four packed rows of one kind, templates over the packing P (0..3):
// ycbcr_to_packed_KIND and the others, KIND row_ref for the reference rows
// or blocks_ISA for the block rows of an instruction set (cspace_rows.h).
#define FRAMEFEED_CSPACE_DECLARE_PACKED(kind)                                             \
  template <int P>                                                                        \
  void ycbcr_to_packed_##kind(const std::uint8_t *y, const std::uint8_t *cb,              \
                              const std::uint8_t *cr, std::uint8_t *dst, int width);      \
  template <int P>                                                                        \
  void ycbcr422_to_packed_##kind(const std::uint8_t *y, const std::uint8_t *cb,           \
                                 const std::uint8_t *cr, std::uint8_t *dst, int width);   \
  template <int P>                                                                        \
  void ycbcr420_to_packed_##kind(const std::uint8_t *y0, const std::uint8_t *y1,          \
                                 const std::uint8_t *cb, const std::uint8_t *cr,          \
                                 std::uint8_t *dst0, std::uint8_t *dst1, int width);      \
  template <int P>                                                                        \
  void packed_to_ycbcr_##kind(const std::uint8_t *src, std::uint8_t *y, std::uint8_t *cb, \
                              std::uint8_t *cr, int width);

// FRAMEFEED_CSPACE_INSTANTIATE_PACKED(kind): the instances of all four
// packings, in the file that defines the kind.
#define FRAMEFEED_CSPACE_INSTANTIATE_PACKED_AT(kind, P)                                         \
  template void ycbcr_to_packed_##kind<P>(const std::uint8_t *, const std::uint8_t *,           \
                                          const std::uint8_t *, std::uint8_t *, int);           \
  template void ycbcr422_to_packed_##kind<P>(const std::uint8_t *, const std::uint8_t *,        \
                                             const std::uint8_t *, std::uint8_t *, int);        \
  template void ycbcr420_to_packed_##kind<P>(const std::uint8_t *, const std::uint8_t *,        \
                                             const std::uint8_t *, const std::uint8_t *,        \
                                             std::uint8_t *, std::uint8_t *, int);              \
  template void packed_to_ycbcr_##kind<P>(const std::uint8_t *, std::uint8_t *, std::uint8_t *, \
                                          std::uint8_t *, int);
#define FRAMEFEED_CSPACE_INSTANTIATE_PACKED(kind) \
  FRAMEFEED_CSPACE_INSTANTIATE_PACKED_AT(kind, 0) \
  FRAMEFEED_CSPACE_INSTANTIATE_PACKED_AT(kind, 1) \
  FRAMEFEED_CSPACE_INSTANTIATE_PACKED_AT(kind, 2) \
  FRAMEFEED_CSPACE_INSTANTIATE_PACKED_AT(kind, 3)
static_assert(kPackings == 4,
              "FRAMEFEED_CSPACE_INSTANTIATE_PACKED needs one line for each packing");

FRAMEFEED_CSPACE_DECLARE_PACKED(row_ref)

// ---- planar reference rows ----

void rgb_to_ycbcr_row_ref(const std::uint8_t *r, const std::uint8_t *g, const std::uint8_t *b,
                          std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr, int width);
void ycbcr_to_rgb_row_ref(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                          std::uint8_t *r, std::uint8_t *g, std::uint8_t *b, int width);
void ycbcr422_to_rgb_row_ref(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                             std::uint8_t *r, std::uint8_t *g, std::uint8_t *b, int width);
void ycbcr420_to_rgb_row_ref(const std::uint8_t *y0, const std::uint8_t *y1, const std::uint8_t *cb,
                             const std::uint8_t *cr, std::uint8_t *r0, std::uint8_t *g0,
                             std::uint8_t *b0, std::uint8_t *r1, std::uint8_t *g1, std::uint8_t *b1,
                             int width);

// ---- interleaved 4:2:2 frames ----

// The YCbCr encoder's frames: 2 bytes a pixel, every pair of neighbouring
// pixels one 4-byte group Cb, Y0, Cr, Y1. These rows take them apart into
// planes; the source and the planes must not overlap.

// width pixels -> width luma samples (the odd bytes of 2 * width source
// bytes).
using UnpackLumaRow = void (*)(const std::uint8_t *src, std::uint8_t *y, int width);
// width pixels (width even) -> width luma samples and width / 2 samples
// each of Cb and Cr: group k gives cb[k], y[2k], cr[k], y[2k + 1].
using UnpackColourRow = void (*)(const std::uint8_t *src, std::uint8_t *y, std::uint8_t *cb,
                                 std::uint8_t *cr, int width);

void unpack_luma_row_ref(const std::uint8_t *src, std::uint8_t *y, int width);
void unpack_colour_row_ref(const std::uint8_t *src, std::uint8_t *y, std::uint8_t *cb,
                           std::uint8_t *cr, int width);

}  // namespace framefeed::cspace

#endif
