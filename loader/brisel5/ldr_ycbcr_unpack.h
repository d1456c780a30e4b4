/*
 * Unpacking of the encoder's interleaved 4:2:2 frames (brisel5).
 *
 * Source layout: rows of 2 bytes per pixel with no gap between rows; every
 * pair of neighbouring pixels is one 4-byte group Cb, Y0, Cr, Y1.
 *
 * Internal to the library. The plain routines are header-only so that
 * white-box tests can run them on small buffers at any address; the vector
 * rows live in ldr_ycbcr_unpack_<set>.cpp, one source per instruction set,
 * and are reached through unpack_for() and unpack_chosen() below.
 */
#ifndef FRAMEFEED_LDR_YCBCR_UNPACK_H
#define FRAMEFEED_LDR_YCBCR_UNPACK_H

#include <stdint.h>
#include <string.h>

#include "ldr_ycbcr_unpack_image.h"
#include "simd.h"

/* The word reads take bytes 1 and 3 of each little-endian word. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the 4:2:2 word reads assume little-endian words");

namespace framefeed::ycbcr {

/* The extraction variant ldr_ycbcr_luma picks for a width and source. */
enum class luma_variant { words16, words4, bytes };

inline luma_variant pick_luma_variant(int32_t width, const uint8_t *src) {
  const bool aligned = (reinterpret_cast<uintptr_t>(src) & 3u) == 0;
  if (aligned && width % 16 == 0) return luma_variant::words16;
  if (aligned && width % 4 == 0) return luma_variant::words4;
  return luma_variant::bytes;
}

/* One little-endian 32-bit word from a 4-byte aligned address. */
inline uint32_t load_word(const uint8_t *p) {
  uint32_t w;
  memcpy(&w, __builtin_assume_aligned(p, 4), sizeof w);
  return w;
}

/* Four luma samples from two source words (bytes 1 and 3 of each), stored
 * as one little-endian word at any address. */
inline void put_quad(uint8_t *dst, uint32_t w0, uint32_t w1) {
  const uint32_t q =
      ((w0 >> 8) & 0xffu) | ((w0 >> 16) & 0xff00u) | ((w1 << 8) & 0xff0000u) | (w1 & 0xff000000u);
  memcpy(dst, &q, sizeof q);
}

/*
 * The luma extraction, in three variants with the same output: luma byte
 * r * dst_stride + i = source byte r * 2 * width + 2 * i + 1, for r below
 * height and i below width. Nothing is written for a width or height of 0 or
 * less.
 */

/* width a multiple of 16, src 4-byte aligned: 16 samples per pass. */
inline void luma_words16(const uint8_t *__restrict src, int32_t width, int32_t height,
                         uint8_t *__restrict dst, int32_t dst_stride) {
  if (width <= 0) return;
  const size_t row_bytes = 2 * static_cast<size_t>(width);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t *s = src + static_cast<size_t>(r) * row_bytes;
    uint8_t *d = dst + static_cast<size_t>(r) * static_cast<size_t>(dst_stride);
    for (int32_t i = 0; i < width; i += 16, s += 32, d += 16) {
      put_quad(d + 0, load_word(s + 0), load_word(s + 4));
      put_quad(d + 4, load_word(s + 8), load_word(s + 12));
      put_quad(d + 8, load_word(s + 16), load_word(s + 20));
      put_quad(d + 12, load_word(s + 24), load_word(s + 28));
    }
  }
}

/* width a multiple of 4, src 4-byte aligned: four words per pass. */
inline void luma_words4(const uint8_t *__restrict src, int32_t width, int32_t height,
                        uint8_t *__restrict dst, int32_t dst_stride) {
  if (width <= 0) return;
  const size_t row_bytes = 2 * static_cast<size_t>(width);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t *s = src + static_cast<size_t>(r) * row_bytes;
    uint8_t *d = dst + static_cast<size_t>(r) * static_cast<size_t>(dst_stride);
    int32_t n = width / 2; /* words, an even number */
    for (; n >= 4; n -= 4, s += 16, d += 8) {
      put_quad(d + 0, load_word(s + 0), load_word(s + 4));
      put_quad(d + 4, load_word(s + 8), load_word(s + 12));
    }
    if (n > 0) put_quad(d, load_word(s), load_word(s + 4));
  }
}

/* Any width and address: byte reads, eight samples per pass, the remainder
 * first. */
inline void luma_bytes(const uint8_t *__restrict src, int32_t width, int32_t height,
                       uint8_t *__restrict dst, int32_t dst_stride) {
  if (width <= 0) return;
  const size_t row_bytes = 2 * static_cast<size_t>(width);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t *s = src + static_cast<size_t>(r) * row_bytes + 1;
    uint8_t *d = dst + static_cast<size_t>(r) * static_cast<size_t>(dst_stride);
    int32_t n = width;
    for (int32_t rem = n % 8; rem > 0; --rem, --n, s += 2) *d++ = *s;
    for (; n > 0; n -= 8, s += 16, d += 8) {
      d[0] = s[0];
      d[1] = s[2];
      d[2] = s[4];
      d[3] = s[6];
      d[4] = s[8];
      d[5] = s[10];
      d[6] = s[12];
      d[7] = s[14];
    }
  }
}

/* The luma extraction with the variant that suits width and src. */
inline void luma(const uint8_t *__restrict src, int32_t width, int32_t height,
                 uint8_t *__restrict dst, int32_t dst_stride) {
  switch (pick_luma_variant(width, src)) {
    case luma_variant::words16:
      luma_words16(src, width, height, dst, dst_stride);
      break;
    case luma_variant::words4:
      luma_words4(src, width, height, dst, dst_stride);
      break;
    case luma_variant::bytes:
      luma_bytes(src, width, height, dst, dst_stride);
      break;
  }
}

/*
 * Luma and both chroma planes of an even width: for every row r and pair k
 * below width / 2, source group r * 2 * width + 4 * k gives Cb byte
 * r * c_stride + k, luma bytes r * y_stride + 2k and 2k + 1, Cr byte
 * r * c_stride + k. Byte reads, four pairs per pass. An odd width is the
 * caller's to refuse: its last pair would reach past a row of width samples.
 * Source and planes must not overlap.
 */
inline void colour(const uint8_t *__restrict src, int32_t width, int32_t height,
                   uint8_t *__restrict y, int32_t y_stride, uint8_t *__restrict cb,
                   uint8_t *__restrict cr, int32_t c_stride) {
  if (width <= 0) return;
  const int32_t pairs = width / 2;
  const size_t row_bytes = 4 * static_cast<size_t>(pairs);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t *s = src + static_cast<size_t>(r) * row_bytes;
    uint8_t *dy = y + static_cast<size_t>(r) * static_cast<size_t>(y_stride);
    uint8_t *db = cb + static_cast<size_t>(r) * static_cast<size_t>(c_stride);
    uint8_t *dr = cr + static_cast<size_t>(r) * static_cast<size_t>(c_stride);
    int32_t n = pairs;
    for (; n >= 4; n -= 4, s += 16, dy += 8, db += 4, dr += 4) {
      db[0] = s[0];
      dy[0] = s[1];
      dr[0] = s[2];
      dy[1] = s[3];
      db[1] = s[4];
      dy[2] = s[5];
      dr[1] = s[6];
      dy[3] = s[7];
      db[2] = s[8];
      dy[4] = s[9];
      dr[2] = s[10];
      dy[5] = s[11];
      db[3] = s[12];
      dy[6] = s[13];
      dr[3] = s[14];
      dy[7] = s[15];
    }
    for (; n > 0; --n, s += 4, dy += 2, ++db, ++dr) {
      *db = s[0];
      dy[0] = s[1];
      *dr = s[2];
      dy[1] = s[3];
    }
  }
}

/*
 * The image functions of variant v: for Variant::scalar the routines above
 * (the luma extraction picking its variant per call), for a vector variant
 * its rows, which take any width and address. Null when this build or this
 * processor has no such variant, and for Variant::refused.
 */
const UnpackImage *unpack_for(simd::Variant v);

/* unpack_for(simd::selected()), decided once per process: the functions
 * every capture uses. Null when the process refused its variant. */
const UnpackImage *unpack_chosen();

}  // namespace framefeed::ycbcr

#endif
