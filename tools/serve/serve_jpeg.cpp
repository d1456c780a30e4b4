/*
 * Compresses a frame's planes to JPEG through TurboJPEG. The encoder keeps its compressor handle
 * and scratch buffer between calls and copies each finished picture into the caller's vector.
 * Failures return false and leave their reason in error_.
 */
#include "serve_jpeg.hpp"

#include <turbojpeg.h>

namespace serve {

JpegEncoder::JpegEncoder(int quality) : handle_(tjInitCompress()), quality_(quality) {
  // Nothing is thrown: each encode() then returns false and this reason stays.
  if (!handle_) error_ = "TurboJPEG cannot start a compressor";
}

JpegEncoder::~JpegEncoder() {
  if (scratch_) tjFree(scratch_);
  if (handle_) tjDestroy(handle_);
}

bool JpegEncoder::encode(const framefeed::PlaneView &luma, const framefeed::PlaneView &cb,
                         const framefeed::PlaneView &cr, std::vector<std::uint8_t> &out) {
  if (!handle_) return false;
  const bool colour = !cb.empty() && !cr.empty();
  const int sampling = colour ? TJSAMP_422 : TJSAMP_GRAY;
  if (colour) {
    // TurboJPEG reads ceil(width / 2) chroma samples per row.
    const int need = tjPlaneWidth(1, luma.width, sampling);
    // A luma width of 641 needs 321 chroma samples per row; 4:2:2 halves the width only, so the
    // rows must match luma's.
    if (cb.pitch < need || cr.pitch < need || cb.height < luma.height || cr.height < luma.height) {
      error_ = "the chroma planes are smaller than a 4:2:2 picture of the luma's size";
      return false;
    }
  }
  // The largest JPEG of this size fits, so TurboJPEG never reallocates.
  const unsigned long size = tjBufSize(luma.width, luma.height, sampling);
  if (size == static_cast<unsigned long>(-1)) {
    error_ = tjGetErrorStr2(handle_);
    return false;
  }
  // The buffer only grows; smaller pictures reuse it.
  if (size > scratch_size_) {
    if (scratch_) tjFree(scratch_);
    scratch_ = tjAlloc(static_cast<int>(size));
    // Zero after a failed allocation, so the next call tries again.
    scratch_size_ = scratch_ ? size : 0;
    if (!scratch_) {
      error_ = "no memory for a JPEG picture";
      return false;
    }
  }
  const unsigned char *planes[3] = {luma.data, colour ? cb.data : nullptr,
                                    colour ? cr.data : nullptr};
  const int strides[3] = {luma.pitch, colour ? cb.pitch : 0, colour ? cr.pitch : 0};
  unsigned char *dst = scratch_;
  // Passes the capacity in and receives the JPEG's length.
  unsigned long length = scratch_size_;
  if (tjCompressFromYUVPlanes(handle_, planes, luma.width, strides, luma.height, sampling, &dst,
                              &length, quality_, TJFLAG_NOREALLOC) != 0) {
    error_ = tjGetErrorStr2(handle_);
    return false;
  }
  out.assign(dst, dst + length);
  return true;
}

}  // namespace serve
