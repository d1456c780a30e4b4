// Image loops of the packed converters: argument checks, then one row
// function call per row (4:2:0: per row pair), the packed image and every
// plane advancing by its own stride. Rows as in cspace_convert.cpp.
#include <cstddef>
#include <cstdint>

#include "cspace_image.h"
#include "cspace_row.h"
#include "cspace_rows.h"
#include "framefeed/cspace.h"

namespace {

using framefeed::cspace::Chroma;
using framefeed::cspace::kPackings;
using framefeed::cspace::packed_bytes;
using framefeed::cspace::planes_fit;
using framefeed::cspace::row_of;
using framefeed::cspace::RowSet;
using framefeed::cspace::size_fits;

// True when the call may go ahead: a known packing, no null pointer, a size
// of at least 1x1 (even where chroma is subsampled), the packed stride at
// least its row of 3 or 4 bytes a pixel, every plane's stride at least its
// row.
bool accept(const std::uint8_t *packed, std::int32_t packed_stride, int packing,
            const std::uint8_t *const plane[3], const std::int32_t stride[3], std::int32_t width,
            std::int32_t height, Chroma chroma) {
  // The packing is tested before anything else because packed_bytes() takes it just below and,
  // once this check has passed, the callers index the RowSet tables with it. Both ends are tested
  // since it arrives as a plain int.
  if (packing < 0 || packing >= kPackings) return false;
  // The size has to pass before the stride tests: they compare against row lengths derived from
  // width, and with width at least 1 a zero or negative stride fails them. Evenness also makes the
  // halved chroma width exact: width 6 gives 3 chroma samples, while width 7 is refused where
  // chroma is halved.
  if (!size_fits(width, height, chroma) || packed == nullptr) return false;
  // The product is formed in 64 bits because it can exceed int32: a width of 2^30 at 4 bytes a
  // pixel needs 2^32 bytes, which no int32 stride reaches, so the call is refused instead of the
  // product wrapping. For 5 pixels of 3 bytes, a stride of 15 passes and 14 fails.
  if (packed_stride < std::int64_t{packed_bytes(packing)} * width) return false;
  return planes_fit(plane, stride, width, chroma);
}

// 4:4:4 and 4:2:2: one row call per row.
int to_packed(const RowSet *rows,
              framefeed::cspace::YcbcrToPackedRow const (RowSet::*which)[kPackings],
              std::uint8_t *dst, std::int32_t dst_stride, int packing, const std::uint8_t *y,
              std::int32_t y_stride, const std::uint8_t *cb, std::int32_t cb_stride,
              const std::uint8_t *cr, std::int32_t cr_stride, std::int32_t width,
              std::int32_t height, Chroma chroma) {
  const std::uint8_t *const plane[3] = {y, cb, cr};
  const std::int32_t stride[3] = {y_stride, cb_stride, cr_stride};
  // Everything is checked before the first row call, so a refused call returns -1 with the
  // destination untouched. A missing row set is reported with the same -1 as a bad argument.
  if (!accept(dst, dst_stride, packing, plane, stride, width, height, chroma) || rows == nullptr)
    return -1;
  // `which` points to a member array of RowSet, one entry per packing, so a single loop serves
  // both chroma shapes. The lookup must stay below the checks, which prove that rows is not null
  // and packing is in range.
  const auto row_fn = (rows->*which)[packing];
  for (std::int32_t row = 0; row < height; ++row) {
    // One row index serves luma and chroma because neither shape halves the chroma height. The
    // width passed is always in luma pixels, so for 4:2:2 a width of 8 goes with 4 samples in each
    // chroma row.
    row_fn(row_of(y, y_stride, row), row_of(cb, cb_stride, row), row_of(cr, cr_stride, row),
           row_of(dst, dst_stride, row), width);
  }
  return 0;
}

}  // namespace

namespace framefeed::cspace {

int ycbcr_to_packed_image(const RowSet *rows, std::uint8_t *dst, std::int32_t dst_stride,
                          int packing, const std::uint8_t *y, std::int32_t y_stride,
                          const std::uint8_t *cb, std::int32_t cb_stride, const std::uint8_t *cr,
                          std::int32_t cr_stride, std::int32_t width, std::int32_t height) {
  return to_packed(rows, &RowSet::ycbcr_to_packed, dst, dst_stride, packing, y, y_stride, cb,
                   cb_stride, cr, cr_stride, width, height, Chroma::full);
}

// Differs from the 4:4:4 form in the table it picks and in Chroma::half_width, which refuses an
// odd width but still allows an odd height.
int ycbcr422_to_packed_image(const RowSet *rows, std::uint8_t *dst, std::int32_t dst_stride,
                             int packing, const std::uint8_t *y, std::int32_t y_stride,
                             const std::uint8_t *cb, std::int32_t cb_stride, const std::uint8_t *cr,
                             std::int32_t cr_stride, std::int32_t width, std::int32_t height) {
  return to_packed(rows, &RowSet::ycbcr422_to_packed, dst, dst_stride, packing, y, y_stride, cb,
                   cb_stride, cr, cr_stride, width, height, Chroma::half_width);
}

// Has its own loop instead of using to_packed() because its row functions take two luma rows and
// two destination rows for each chroma row.
int ycbcr420_to_packed_image(const RowSet *rows, std::uint8_t *dst, std::int32_t dst_stride,
                             int packing, const std::uint8_t *y, std::int32_t y_stride,
                             const std::uint8_t *cb, std::int32_t cb_stride, const std::uint8_t *cr,
                             std::int32_t cr_stride, std::int32_t width, std::int32_t height) {
  const std::uint8_t *const plane[3] = {y, cb, cr};
  const std::int32_t stride[3] = {y_stride, cb_stride, cr_stride};
  if (!accept(dst, dst_stride, packing, plane, stride, width, height, Chroma::half_both) ||
      rows == nullptr)
    return -1;
  const Ycbcr420ToPackedRow row_fn = rows->ycbcr420_to_packed[packing];
  // The height is known to be even here, so height / 2 pairs cover every row. For height 6, pairs
  // 0, 1 and 2 start at rows 0, 2 and 4, and top + 1 reaches 5 at most.
  for (std::int32_t pair = 0; pair < height / 2; ++pair) {
    const std::int32_t top = 2 * pair;
    // Luma and packed rows are addressed by image row, chroma rows by pair index: pair 2 reads
    // luma rows 4 and 5 with chroma row 2 and fills packed rows 4 and 5.
    row_fn(row_of(y, y_stride, top), row_of(y, y_stride, top + 1), row_of(cb, cb_stride, pair),
           row_of(cr, cr_stride, pair), row_of(dst, dst_stride, top),
           row_of(dst, dst_stride, top + 1), width);
  }
  return 0;
}

// The reverse direction: the planes are the output and the packed image is the input. It exists
// for full-size chroma only, so odd sizes down to 1x1 are accepted.
int packed_to_ycbcr_image(const RowSet *rows, std::uint8_t *y, std::int32_t y_stride,
                          std::uint8_t *cb, std::int32_t cb_stride, std::uint8_t *cr,
                          std::int32_t cr_stride, const std::uint8_t *src, std::int32_t src_stride,
                          int packing, std::int32_t width, std::int32_t height) {
  // The planes are gathered as pointers to const just for the shared check, which only compares
  // them with null; the row calls below get the writable y, cb and cr.
  const std::uint8_t *const plane[3] = {y, cb, cr};
  const std::int32_t stride[3] = {y_stride, cb_stride, cr_stride};
  if (!accept(src, src_stride, packing, plane, stride, width, height, Chroma::full) ||
      rows == nullptr)
    return -1;
  const PackedToYcbcrRow row_fn = rows->packed_to_ycbcr[packing];
  for (std::int32_t row = 0; row < height; ++row) {
    row_fn(row_of(src, src_stride, row), row_of(y, y_stride, row), row_of(cb, cb_stride, row),
           row_of(cr, cr_stride, row), width);
  }
  return 0;
}

}  // namespace framefeed::cspace

using framefeed::cspace::active_rows;

// The C entry points add no checks of their own: each passes the result of active_rows() to its
// image function, which tests it for null, and hands back that function's 0 or -1. The image
// functions take the row set as a parameter, so they can also be run with a chosen one.
extern "C" int cspace_ycbcr_to_packed_u8(std::uint8_t *dst, std::int32_t dst_stride, int packing,
                                         const std::uint8_t *y, std::int32_t y_stride,
                                         const std::uint8_t *cb, std::int32_t cb_stride,
                                         const std::uint8_t *cr, std::int32_t cr_stride,
                                         std::int32_t width, std::int32_t height) {
  return framefeed::cspace::ycbcr_to_packed_image(active_rows(), dst, dst_stride, packing, y,
                                                  y_stride, cb, cb_stride, cr, cr_stride, width,
                                                  height);
}

extern "C" int cspace_ycbcr422_to_packed_u8(std::uint8_t *dst, std::int32_t dst_stride, int packing,
                                            const std::uint8_t *y, std::int32_t y_stride,
                                            const std::uint8_t *cb, std::int32_t cb_stride,
                                            const std::uint8_t *cr, std::int32_t cr_stride,
                                            std::int32_t width, std::int32_t height) {
  return framefeed::cspace::ycbcr422_to_packed_image(active_rows(), dst, dst_stride, packing, y,
                                                     y_stride, cb, cb_stride, cr, cr_stride, width,
                                                     height);
}

extern "C" int cspace_ycbcr420_to_packed_u8(std::uint8_t *dst, std::int32_t dst_stride, int packing,
                                            const std::uint8_t *y, std::int32_t y_stride,
                                            const std::uint8_t *cb, std::int32_t cb_stride,
                                            const std::uint8_t *cr, std::int32_t cr_stride,
                                            std::int32_t width, std::int32_t height) {
  return framefeed::cspace::ycbcr420_to_packed_image(active_rows(), dst, dst_stride, packing, y,
                                                     y_stride, cb, cb_stride, cr, cr_stride, width,
                                                     height);
}

// Argument order follows the direction of the conversion, destination first: here the three planes
// lead and the packed source follows, with packing after the source stride.
extern "C" int cspace_packed_to_ycbcr_u8(std::uint8_t *y, std::int32_t y_stride, std::uint8_t *cb,
                                         std::int32_t cb_stride, std::uint8_t *cr,
                                         std::int32_t cr_stride, const std::uint8_t *src,
                                         std::int32_t src_stride, int packing, std::int32_t width,
                                         std::int32_t height) {
  return framefeed::cspace::packed_to_ycbcr_image(active_rows(), y, y_stride, cb, cb_stride, cr,
                                                  cr_stride, src, src_stride, packing, width,
                                                  height);
}
