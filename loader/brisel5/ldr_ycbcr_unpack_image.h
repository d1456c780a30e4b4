// Image functions of the 4:2:2 unpacking, one set per instruction set
// (internal to the library).
//
// Each ldr_ycbcr_unpack_<set>.cpp defines its rows and wraps them in the
// image loops below, so a capture pays one indirect call per image and the
// rows are called directly inside the loop. The sources of vector rows are
// compiled with their instruction set enabled: this header therefore holds
// nothing with external linkage that such a source could instantiate (the
// loops live in an anonymous namespace, one private copy per source), so the
// linker can never hand a vector copy to code that runs on every processor.
#ifndef FRAMEFEED_LDR_YCBCR_UNPACK_IMAGE_H
#define FRAMEFEED_LDR_YCBCR_UNPACK_IMAGE_H

#include <cstddef>
#include <cstdint>

namespace framefeed::ycbcr {

// The source is a frame of rows of 2 * width bytes with no gap between
// rows; every plane has its own pitch. Nothing is written for a width or
// height of 0 or less. Source and planes must not overlap.
struct UnpackImage {
  // Luma byte r * y_stride + i = source byte r * 2 * width + 2 * i + 1.
  void (*luma)(const std::uint8_t *src, std::int32_t width, std::int32_t height, std::uint8_t *y,
               std::int32_t y_stride);
  // Even width: source group r * 2 * width + 4 * k gives Cb byte
  // r * c_stride + k, luma bytes r * y_stride + 2k and 2k + 1, Cr byte
  // r * c_stride + k. An odd width is the caller's to refuse.
  void (*colour)(const std::uint8_t *src, std::int32_t width, std::int32_t height, std::uint8_t *y,
                 std::int32_t y_stride, std::uint8_t *cb, std::uint8_t *cr, std::int32_t c_stride);
};

// The reference rows (ldr_ycbcr_unpack.cpp, built for every processor):
// the plain path, and the rows that every vector row leaves its short rows
// to. n luma samples from 2 * n source bytes; n pairs of Cb, two luma
// samples and Cr from 4 * n source bytes.
void luma_row_ref(const std::uint8_t *src, std::uint8_t *y, std::int32_t n);
void colour_row_ref(const std::uint8_t *src, std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr,
                    std::int32_t n);

#if defined(__x86_64__)
extern const UnpackImage unpack_sse2;
extern const UnpackImage unpack_avx2;
#endif
#if defined(__arm__)
extern const UnpackImage unpack_neon;
#endif

namespace {

// Row functions, as the reference rows.
using LumaRow = void (*)(const std::uint8_t *src, std::uint8_t *y, std::int32_t n);
using ColourRow = void (*)(const std::uint8_t *src, std::uint8_t *y, std::uint8_t *cb,
                           std::uint8_t *cr, std::int32_t n);

template <LumaRow row>
void luma_image(const std::uint8_t *src, std::int32_t width, std::int32_t height, std::uint8_t *y,
                std::int32_t y_stride) {
  if (width <= 0) return;
  const std::size_t src_step = 2 * static_cast<std::size_t>(width);
  for (std::int32_t r = 0; r < height; ++r) {
    row(src + static_cast<std::size_t>(r) * src_step, y + static_cast<std::ptrdiff_t>(r) * y_stride,
        width);
  }
}

template <ColourRow row>
void colour_image(const std::uint8_t *src, std::int32_t width, std::int32_t height, std::uint8_t *y,
                  std::int32_t y_stride, std::uint8_t *cb, std::uint8_t *cr,
                  std::int32_t c_stride) {
  if (width <= 0) return;
  const std::int32_t pairs = width / 2;
  const std::size_t src_step = 4 * static_cast<std::size_t>(pairs);
  for (std::int32_t r = 0; r < height; ++r) {
    const std::ptrdiff_t c_off = static_cast<std::ptrdiff_t>(r) * c_stride;
    row(src + static_cast<std::size_t>(r) * src_step, y + static_cast<std::ptrdiff_t>(r) * y_stride,
        cb + c_off, cr + c_off, pairs);
  }
}

}  // namespace

}  // namespace framefeed::ycbcr

#endif
