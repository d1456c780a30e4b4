// Row functions of the colour-space converters (internal).
//
// A row function converts one row (4:2:0: one pair of luma rows) of
// `width` pixels; the image loops in cspace_convert.cpp check the arguments
// and walk the planes with their strides. The *_ref rows are the reference:
// any faster row must give exactly their bytes. Rows read each pixel's
// source samples before writing its results, so a destination may be the
// same row as a source.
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

}  // namespace framefeed::cspace

#endif
