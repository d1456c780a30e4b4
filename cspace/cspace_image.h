// Helpers of the converters' image loops (internal).
#ifndef FRAMEFEED_CSPACE_IMAGE_H
#define FRAMEFEED_CSPACE_IMAGE_H

#include <cstddef>
#include <cstdint>

namespace framefeed::cspace {

// Row `row` of a plane. The offset is formed in ptrdiff_t so that it cannot
// overflow int on 64-bit hosts, and only rows that exist are addressed.
template <typename T>
inline T *row_of(T *plane, std::int32_t stride, std::int32_t row) {
  return plane + static_cast<std::ptrdiff_t>(row) * stride;
}

// Shape of the chroma planes relative to the image.
enum class Chroma { full, half_width, half_both };

// True when width and height suit the chroma shape: at least 1x1, even
// where chroma is halved.
inline bool size_fits(std::int32_t width, std::int32_t height, Chroma chroma) {
  if (width < 1 || height < 1) return false;
  if (chroma != Chroma::full && (width & 1) != 0) return false;
  return chroma != Chroma::half_both || (height & 1) == 0;
}

// True when none of three planes is null and each stride is at least its
// plane's row: `width` for plane 0, the chroma width for planes 1 and 2.
inline bool planes_fit(const std::uint8_t *const plane[3], const std::int32_t stride[3],
                       std::int32_t width, Chroma chroma) {
  const std::int32_t chroma_width = chroma == Chroma::full ? width : width / 2;
  for (int i = 0; i < 3; ++i) {
    if (plane[i] == nullptr || stride[i] < (i == 0 ? width : chroma_width)) return false;
  }
  return true;
}

}  // namespace framefeed::cspace

#endif
