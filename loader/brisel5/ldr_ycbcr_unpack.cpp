// The process-wide choice of the 4:2:2 unpack functions.
#include "ldr_ycbcr_unpack.h"

namespace framefeed::ycbcr {

namespace {

const UnpackImage unpack_plain = {luma, colour};

}  // namespace

const UnpackImage *unpack_for(simd::Variant v) {
  if (!simd::available(v)) return nullptr;
  switch (v) {
    case simd::Variant::scalar:
      return &unpack_plain;
#if defined(__x86_64__)
    case simd::Variant::sse2:
      return &unpack_sse2;
    case simd::Variant::avx2:
      return &unpack_avx2;
#endif
#if defined(__arm__)
    case simd::Variant::neon:
      return &unpack_neon;
#endif
    default:
      return nullptr;
  }
}

const UnpackImage *unpack_chosen() {
  static const UnpackImage *const chosen = unpack_for(simd::selected());
  return chosen;
}

}  // namespace framefeed::ycbcr
