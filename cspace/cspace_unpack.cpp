// Image loops of the 4:2:2 unpacking: one row function call per row, the
// source advancing by its rows of 2 bytes a pixel and every plane by its own
// stride. The capture checks its sizes itself; these take what they are
// given, and write nothing where there is nothing to write.
//
// The source's rows follow each other without a gap. Where the planes' rows
// do too (the capture's planes whenever the width is a multiple of the
// raster pitch's alignment), the frame is unpacked as one long row, so that
// the call, the set-up and the tail of a row are paid once per frame instead
// of once per row: the bytes are the same either way.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "cspace_image.h"
#include "cspace_rows.h"

namespace framefeed::cspace {
namespace {

// True when rows of `row` samples, `rows` of them, fit one row's count.
bool fit_one_row(std::int32_t row, std::int32_t rows) {
  return std::int64_t{row} * rows <= std::numeric_limits<int>::max();
}

}  // namespace

void unpack_luma_image(const RowSet *rows, std::uint8_t *y, std::int32_t y_stride,
                       const std::uint8_t *src, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  if (y_stride == width && fit_one_row(width, height)) {
    width *= height;
    height = 1;
  }
  const UnpackLumaRow row_fn = rows->unpack_luma;
  const std::size_t src_step = 2 * static_cast<std::size_t>(width);
  for (std::int32_t row = 0; row < height; ++row) {
    row_fn(src + static_cast<std::size_t>(row) * src_step, row_of(y, y_stride, row), width);
  }
}

void unpack_colour_image(const RowSet *rows, std::uint8_t *y, std::int32_t y_stride,
                         std::uint8_t *cb, std::uint8_t *cr, std::int32_t c_stride,
                         const std::uint8_t *src, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  std::int32_t pairs = width / 2;
  if (y_stride == 2 * pairs && c_stride == pairs && fit_one_row(2 * pairs, height)) {
    pairs *= height;
    height = 1;
  }
  const UnpackColourRow row_fn = rows->unpack_colour;
  const std::size_t src_step = 4 * static_cast<std::size_t>(pairs);
  for (std::int32_t row = 0; row < height; ++row) {
    row_fn(src + static_cast<std::size_t>(row) * src_step, row_of(y, y_stride, row),
           row_of(cb, c_stride, row), row_of(cr, c_stride, row), 2 * pairs);
  }
}

}  // namespace framefeed::cspace
