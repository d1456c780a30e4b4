// The reference rows of the 4:2:2 unpacking and the process-wide choice of
// the unpack functions.
#include "ldr_ycbcr_unpack.h"

namespace framefeed::ycbcr {

// Byte copies, eight samples (four pairs) a pass after the remainder.
void luma_row_ref(const std::uint8_t *s, std::uint8_t *y, std::int32_t n) {
  ++s;  // the first luma sample
  // Taking the n % 8 odd samples first leaves n a multiple of 8, so the block loop ends exactly at
  // 0: n = 11 copies three singly, then eight in one pass.
  for (std::int32_t rem = n % 8; rem > 0; --rem, --n, s += 2) *y++ = *s;
  for (; n > 0; n -= 8, s += 16, y += 8) {
    y[0] = s[0];
    y[1] = s[2];
    y[2] = s[4];
    y[3] = s[6];
    y[4] = s[8];
    y[5] = s[10];
    y[6] = s[12];
    y[7] = s[14];
  }
}

void colour_row_ref(const std::uint8_t *s, std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr,
                    std::int32_t n) {
  // n counts pairs: for n = 6, two go here, moving s by 8 bytes and y by 4, and one pass below
  // takes four.
  for (std::int32_t rem = n % 4; rem > 0; --rem, --n, s += 4, y += 2) {
    *cb++ = s[0];
    y[0] = s[1];
    *cr++ = s[2];
    y[1] = s[3];
  }
  for (; n > 0; n -= 4, s += 16, y += 8, cb += 4, cr += 4) {
    for (int k = 0; k < 4; ++k) {
      cb[k] = s[4 * k];
      y[2 * k] = s[4 * k + 1];
      cr[k] = s[4 * k + 2];
      y[2 * k + 1] = s[4 * k + 3];
    }
  }
}

namespace {

const UnpackImage unpack_plain = {luma_image<luma_row_ref>, colour_image<colour_row_ref>};

}  // namespace

const UnpackImage *unpack_for(simd::Variant v) {
  // Checked before the switch, since a table can be compiled in while this processor lacks its
  // instructions.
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
  // The static's initialiser runs once, even with concurrent first callers; a null result is kept
  // too.
  static const UnpackImage *const chosen = unpack_for(simd::selected());
  return chosen;
}

}  // namespace framefeed::ycbcr
