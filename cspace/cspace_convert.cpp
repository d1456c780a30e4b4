// Image loops of the colour-space converters: argument checks, then one row
// function call per row (4:2:0: per row pair), every plane advancing by its
// own stride. The rows come from the variant in use, resolved once per
// process; the tests run the same loops over the rows of each variant.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "cspace_image.h"
#include "cspace_row.h"
#include "cspace_rows.h"
#include "framefeed/cspace.h"

namespace {

using framefeed::cspace::Chroma;
using framefeed::cspace::planes_fit;
using framefeed::cspace::RgbToYcbcrRow;
using framefeed::cspace::row_of;
using framefeed::cspace::RowSet;
using framefeed::cspace::size_fits;
using framefeed::cspace::Ycbcr420ToRgbRow;
using framefeed::cspace::YcbcrToRgbRow;

// Gathers one call's six planes so that the checks and the row loop can index them alike. The
// image functions fill it by position, so the order of the fields matters: destinations, their
// strides, sources, their strides.
struct Planes {
  // Y, Cb, Cr when converting from RGB, and R, G, B when converting to it; the caller owns the
  // memory.
  std::uint8_t *dst[3];
  // Paired by index with dst, so dst_stride[1] belongs to dst[1].
  std::int32_t dst_stride[3];
  // Planes 1 and 2 are the chroma planes when the source is YCbCr, the ones that may be smaller
  // than plane 0.
  const std::uint8_t *src[3];
  std::int32_t src_stride[3];
};

// True when the call may go ahead: no null plane, a size that suits the
// chroma (planes 1 and 2 of the source), every stride at least its plane's
// row.
bool accept(const Planes &p, std::int32_t width, std::int32_t height, Chroma chroma) {
  // The destination is checked as full size whatever the chroma, since no converter here writes
  // subsampled planes; only the source check follows the chroma argument. The size is tested
  // first, and a failure there skips both plane checks.
  return size_fits(width, height, chroma) && planes_fit(p.dst, p.dst_stride, width, Chroma::full) &&
         planes_fit(p.src, p.src_stride, width, chroma);
}

// One row call per row, three source and three destination planes (4:4:4
// both ways, 4:2:2 to RGB), once the arguments are accepted and the variant
// has rows. The row types of these three are one type.
static_assert(std::is_same_v<RgbToYcbcrRow, YcbcrToRgbRow>);
// The member pointer picks the row function, so one loop serves three conversions. As their row
// types are one type, the compiler can't notice a member that doesn't match the planes or the
// chroma: each caller must pass a consistent set.
int convert_rows(const RowSet *rows, RgbToYcbcrRow RowSet::*which, const Planes &p,
                 std::int32_t width, std::int32_t height, Chroma chroma) {
  // Both refusals give the same -1 and come before any row is written. The null test must stay
  // ahead of the member access below.
  if (!accept(p, width, height, chroma) || rows == nullptr) return -1;
  // Read once here, so that the choice of conversion costs nothing per row.
  const RgbToYcbcrRow row_fn = rows->*which;
  // Each row starts from its plane's base pointer and stride, so no state is carried from one row
  // to the next.
  for (std::int32_t row = 0; row < height; ++row) {
    // Sources go first and destinations after, the reverse of the image functions' parameter
    // order. The width is that of the full-size planes, for 4:2:2 too, where the row function has
    // to allow for the shorter chroma rows.
    row_fn(row_of(p.src[0], p.src_stride[0], row), row_of(p.src[1], p.src_stride[1], row),
           row_of(p.src[2], p.src_stride[2], row), row_of(p.dst[0], p.dst_stride[0], row),
           row_of(p.dst[1], p.dst_stride[1], row), row_of(p.dst[2], p.dst_stride[2], row), width);
  }
  // 0 means that every row was converted; the loop itself has no way to fail.
  return 0;
}

}  // namespace

namespace framefeed::cspace {

// Takes the row set as an argument, so the loop can be run over any variant and not just the
// active one.
int rgb_to_ycbcr_image(const RowSet *rows, std::uint8_t *y, std::int32_t y_stride, std::uint8_t *cb,
                       std::int32_t cb_stride, std::uint8_t *cr, std::int32_t cr_stride,
                       const std::uint8_t *r, std::int32_t r_stride, const std::uint8_t *g,
                       std::int32_t g_stride, const std::uint8_t *b, std::int32_t b_stride,
                       std::int32_t width, std::int32_t height) {
  const Planes p{
      {y, cb, cr}, {y_stride, cb_stride, cr_stride}, {r, g, b}, {r_stride, g_stride, b_stride}};
  // Chroma::full demands the full width of all three source planes, here R, G and B.
  return convert_rows(rows, &RowSet::rgb_to_ycbcr, p, width, height, Chroma::full);
}

int ycbcr_to_rgb_image(const RowSet *rows, std::uint8_t *r, std::int32_t r_stride, std::uint8_t *g,
                       std::int32_t g_stride, std::uint8_t *b, std::int32_t b_stride,
                       const std::uint8_t *y, std::int32_t y_stride, const std::uint8_t *cb,
                       std::int32_t cb_stride, const std::uint8_t *cr, std::int32_t cr_stride,
                       std::int32_t width, std::int32_t height) {
  const Planes p{
      {r, g, b}, {r_stride, g_stride, b_stride}, {y, cb, cr}, {y_stride, cb_stride, cr_stride}};
  return convert_rows(rows, &RowSet::ycbcr_to_rgb, p, width, height, Chroma::full);
}

int ycbcr422_to_rgb_image(const RowSet *rows, std::uint8_t *r, std::int32_t r_stride,
                          std::uint8_t *g, std::int32_t g_stride, std::uint8_t *b,
                          std::int32_t b_stride, const std::uint8_t *y, std::int32_t y_stride,
                          const std::uint8_t *cb, std::int32_t cb_stride, const std::uint8_t *cr,
                          std::int32_t cr_stride, std::int32_t width, std::int32_t height) {
  const Planes p{
      {r, g, b}, {r_stride, g_stride, b_stride}, {y, cb, cr}, {y_stride, cb_stride, cr_stride}};
  // The loop is the 4:4:4 one: 4:2:2 chroma has a row for each luma row, so only the width check
  // and the row function differ.
  return convert_rows(rows, &RowSet::ycbcr422_to_rgb, p, width, height, Chroma::half_width);
}

int ycbcr420_to_rgb_image(const RowSet *rows, std::uint8_t *r, std::int32_t r_stride,
                          std::uint8_t *g, std::int32_t g_stride, std::uint8_t *b,
                          std::int32_t b_stride, const std::uint8_t *y, std::int32_t y_stride,
                          const std::uint8_t *cb, std::int32_t cb_stride, const std::uint8_t *cr,
                          std::int32_t cr_stride, std::int32_t width, std::int32_t height) {
  // Used for the argument check alone; the loop below works from the parameters directly.
  const Planes p{
      {r, g, b}, {r_stride, g_stride, b_stride}, {y, cb, cr}, {y_stride, cb_stride, cr_stride}};
  // Has to repeat the null test of convert_rows, because a function that takes row pairs has
  // another type and can't go through that loop.
  if (!accept(p, width, height, Chroma::half_both) || rows == nullptr) return -1;
  const Ycbcr420ToRgbRow row_fn = rows->ycbcr420_to_rgb;
  // Covers 2 * (height / 2) rows, so it reaches the whole image only when the height is even.
  for (std::int32_t pair = 0; pair < height / 2; ++pair) {
    // Pair 3 reads luma rows 6 and 7 with chroma row 3 and writes RGB rows 6 and 7; at height 480
    // the last pair, 239, ends on row 479.
    const std::int32_t top = 2 * pair;
    row_fn(row_of(y, y_stride, top), row_of(y, y_stride, top + 1), row_of(cb, cb_stride, pair),
           row_of(cr, cr_stride, pair), row_of(r, r_stride, top), row_of(g, g_stride, top),
           row_of(b, b_stride, top), row_of(r, r_stride, top + 1), row_of(g, g_stride, top + 1),
           row_of(b, b_stride, top + 1), width);
  }
  return 0;
}

}  // namespace framefeed::cspace

using framefeed::cspace::active_rows;

// The C entry points add only the active row set and pass on the 0 or -1 unchanged; a null row set
// therefore reaches the caller as -1.
extern "C" int cspace_rgb_to_ycbcr_u8(std::uint8_t *y, std::int32_t y_stride, std::uint8_t *cb,
                                      std::int32_t cb_stride, std::uint8_t *cr,
                                      std::int32_t cr_stride, const std::uint8_t *r,
                                      std::int32_t r_stride, const std::uint8_t *g,
                                      std::int32_t g_stride, const std::uint8_t *b,
                                      std::int32_t b_stride, std::int32_t width,
                                      std::int32_t height) {
  return framefeed::cspace::rgb_to_ycbcr_image(active_rows(), y, y_stride, cb, cb_stride, cr,
                                               cr_stride, r, r_stride, g, g_stride, b, b_stride,
                                               width, height);
}

extern "C" int cspace_ycbcr_to_rgb_u8(std::uint8_t *r, std::int32_t r_stride, std::uint8_t *g,
                                      std::int32_t g_stride, std::uint8_t *b, std::int32_t b_stride,
                                      const std::uint8_t *y, std::int32_t y_stride,
                                      const std::uint8_t *cb, std::int32_t cb_stride,
                                      const std::uint8_t *cr, std::int32_t cr_stride,
                                      std::int32_t width, std::int32_t height) {
  return framefeed::cspace::ycbcr_to_rgb_image(active_rows(), r, r_stride, g, g_stride, b, b_stride,
                                               y, y_stride, cb, cb_stride, cr, cr_stride, width,
                                               height);
}

extern "C" int cspace_ycbcr422_to_rgb_u8(std::uint8_t *r, std::int32_t r_stride, std::uint8_t *g,
                                         std::int32_t g_stride, std::uint8_t *b,
                                         std::int32_t b_stride, const std::uint8_t *y,
                                         std::int32_t y_stride, const std::uint8_t *cb,
                                         std::int32_t cb_stride, const std::uint8_t *cr,
                                         std::int32_t cr_stride, std::int32_t width,
                                         std::int32_t height) {
  return framefeed::cspace::ycbcr422_to_rgb_image(active_rows(), r, r_stride, g, g_stride, b,
                                                  b_stride, y, y_stride, cb, cb_stride, cr,
                                                  cr_stride, width, height);
}

// Same parameter list as the 4:4:4 and 4:2:2 entry points, so a call to the wrong one still
// compiles; the chroma planes passed must match the function's name.
extern "C" int cspace_ycbcr420_to_rgb_u8(std::uint8_t *r, std::int32_t r_stride, std::uint8_t *g,
                                         std::int32_t g_stride, std::uint8_t *b,
                                         std::int32_t b_stride, const std::uint8_t *y,
                                         std::int32_t y_stride, const std::uint8_t *cb,
                                         std::int32_t cb_stride, const std::uint8_t *cr,
                                         std::int32_t cr_stride, std::int32_t width,
                                         std::int32_t height) {
  return framefeed::cspace::ycbcr420_to_rgb_image(active_rows(), r, r_stride, g, g_stride, b,
                                                  b_stride, y, y_stride, cb, cb_stride, cr,
                                                  cr_stride, width, height);
}
