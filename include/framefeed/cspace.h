/*
 * framefeed colour space: planar or packed 8-bit RGB <-> full-range YCbCr
 * (JFIF, BT.601 luma weights, chroma centred on 128).
 *
 * Usage:
 *   cspace_rgb_to_ycbcr_u8(y, ys, cb, cbs, cr, crs, r, rs, g, gs, b, bs, w, h);
 *   cspace_ycbcr420_to_rgb_u8(r, rs, g, gs, b, bs, y, ys, cb, cbs, cr, crs, w, h);
 *
 * Every image is three separate planes; each plane has its own row stride in
 * bytes (row n starts at plane + n * stride). Destination planes come first,
 * then the source planes, each followed by its stride; width and height last.
 * Source planes are only read.
 *
 * Results: 0 when the whole image was converted, -1 when an argument was
 * refused; a refused call writes nothing. Refused are: a null plane, a
 * width or height below 1, a stride below its plane's row length (width, or
 * width / 2 for subsampled chroma), an odd width for 4:2:2 and 4:2:0 and an
 * odd height for 4:2:0.
 *
 * Vector rows (SSE2 and AVX2 on x86-64, NEON on 32-bit ARM) give exactly the
 * bytes of the plain rows; the best this processor runs is chosen at the
 * first call. The environment variable FRAMEFEED_SIMD, read once per
 * process, forces one: "scalar" (the plain rows), "sse2", "avx2" or "neon".
 * When it names a variant this processor cannot run, or no variant at all,
 * every call answers -1 and writes nothing (a line on stderr says why),
 * rather than run other rows.
 *
 * The functions keep no state and allocate nothing; they may be called from
 * any thread at any time, independently of the loader.
 */
#ifndef FRAMEFEED_CSPACE_H
#define FRAMEFEED_CSPACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CSPACE_API __attribute__((visibility("default")))
#else
#define CSPACE_API
#endif

/*
 * Lookup tables carrying all the arithmetic of the converters (read-only).
 *
 * Forward tables (RGB -> YCbCr) are indexed by a halved difference d of two
 * samples, index (d + 256) >> 1; entry i is computed for d = 2i - 255:
 *   rg2y[i] = 128 + 0.299 * d            (luma = rg2y + bg2y + G - 256)
 *   bg2y[i] = 128 + 0.114 * d
 *   ry2cr[i] = 128 + d * 0.5 / 0.701, clamped to 0..255   (d = R - Y)
 *   by2cb[i] = 128 + d * 0.5 / 0.886, clamped to 0..255   (d = B - Y)
 * Inverse tables (YCbCr -> RGB) are indexed by the chroma sample c:
 *   cr2r[c] = 1.402 * (c - 128)          R = Y + cr2r[Cr]
 *   cb2b[c] = 1.772 * (c - 128)          B = Y + cb2b[Cb]
 *   cr2g[c] = 0.714136 * (c - 128)       G = Y - cb2g[Cb] - cr2g[Cr]
 *   cb2g[c] = 0.344136 * (c - 128)
 * Every entry is rounded to the nearest integer, halves away from zero.
 */
CSPACE_API extern const uint8_t cspace_lut_rg2y[256];
CSPACE_API extern const uint8_t cspace_lut_bg2y[256];
CSPACE_API extern const uint8_t cspace_lut_ry2cr[256];
CSPACE_API extern const uint8_t cspace_lut_by2cb[256];
CSPACE_API extern const int16_t cspace_lut_cr2r[256];
CSPACE_API extern const int16_t cspace_lut_cb2b[256];
CSPACE_API extern const int8_t cspace_lut_cr2g[256];
CSPACE_API extern const int8_t cspace_lut_cb2g[256];

/* RGB -> YCbCr 4:4:4; all six planes width x height. */
CSPACE_API int cspace_rgb_to_ycbcr_u8(uint8_t *y, int32_t y_stride, uint8_t *cb, int32_t cb_stride,
                                      uint8_t *cr, int32_t cr_stride, const uint8_t *r,
                                      int32_t r_stride, const uint8_t *g, int32_t g_stride,
                                      const uint8_t *b, int32_t b_stride, int32_t width,
                                      int32_t height);

/* YCbCr 4:4:4 -> RGB; all six planes width x height. */
CSPACE_API int cspace_ycbcr_to_rgb_u8(uint8_t *r, int32_t r_stride, uint8_t *g, int32_t g_stride,
                                      uint8_t *b, int32_t b_stride, const uint8_t *y,
                                      int32_t y_stride, const uint8_t *cb, int32_t cb_stride,
                                      const uint8_t *cr, int32_t cr_stride, int32_t width,
                                      int32_t height);

/* YCbCr 4:2:2 -> RGB; chroma planes (width / 2) x height, width even. Each
 * chroma sample is used unchanged for its two pixels. */
CSPACE_API int cspace_ycbcr422_to_rgb_u8(uint8_t *r, int32_t r_stride, uint8_t *g, int32_t g_stride,
                                         uint8_t *b, int32_t b_stride, const uint8_t *y,
                                         int32_t y_stride, const uint8_t *cb, int32_t cb_stride,
                                         const uint8_t *cr, int32_t cr_stride, int32_t width,
                                         int32_t height);

/* YCbCr 4:2:0 -> RGB; chroma planes (width / 2) x (height / 2), width and
 * height even. Each chroma sample is used unchanged for its 2x2 block. */
CSPACE_API int cspace_ycbcr420_to_rgb_u8(uint8_t *r, int32_t r_stride, uint8_t *g, int32_t g_stride,
                                         uint8_t *b, int32_t b_stride, const uint8_t *y,
                                         int32_t y_stride, const uint8_t *cb, int32_t cb_stride,
                                         const uint8_t *cr, int32_t cr_stride, int32_t width,
                                         int32_t height);

/*
 * Packed pixels (added in 0.3): the same rule, each pixel's three samples
 * side by side in one image of 3 or 4 bytes a pixel, in memory order:
 *   CSPACE_PACK_RGB24   R, G, B
 *   CSPACE_PACK_BGR24   B, G, R        (OpenCV's CV_8UC3 BGR)
 *   CSPACE_PACK_RGBX32  R, G, B, 255
 *   CSPACE_PACK_BGRX32  B, G, R, 255
 * On input the fourth byte is ignored. Every byte equals what the planar
 * converters give for the same pixel.
 *
 * The packed image has its own stride, at least width * 3 (or 4) bytes. The
 * argument rules are the planar ones; an unknown packing is refused too.
 * The packed image must not overlap a plane, with one exception:
 * cspace_packed_to_ycbcr_u8 may write its luma plane over the packed source
 * (y == src, y_stride == src_stride).
 */
typedef enum {
  CSPACE_PACK_RGB24 = 0,
  CSPACE_PACK_BGR24 = 1,
  CSPACE_PACK_RGBX32 = 2,
  CSPACE_PACK_BGRX32 = 3
} cspace_packing;

/* YCbCr 4:4:4 -> packed; all three planes width x height. */
CSPACE_API int cspace_ycbcr_to_packed_u8(uint8_t *dst, int32_t dst_stride, int packing,
                                         const uint8_t *y, int32_t y_stride, const uint8_t *cb,
                                         int32_t cb_stride, const uint8_t *cr, int32_t cr_stride,
                                         int32_t width, int32_t height);

/* YCbCr 4:2:2 -> packed; chroma planes (width / 2) x height, width even. */
CSPACE_API int cspace_ycbcr422_to_packed_u8(uint8_t *dst, int32_t dst_stride, int packing,
                                            const uint8_t *y, int32_t y_stride, const uint8_t *cb,
                                            int32_t cb_stride, const uint8_t *cr, int32_t cr_stride,
                                            int32_t width, int32_t height);

/* YCbCr 4:2:0 -> packed; chroma planes (width / 2) x (height / 2), width and
 * height even. */
CSPACE_API int cspace_ycbcr420_to_packed_u8(uint8_t *dst, int32_t dst_stride, int packing,
                                            const uint8_t *y, int32_t y_stride, const uint8_t *cb,
                                            int32_t cb_stride, const uint8_t *cr, int32_t cr_stride,
                                            int32_t width, int32_t height);

/* Packed -> YCbCr 4:4:4; all three planes width x height. */
CSPACE_API int cspace_packed_to_ycbcr_u8(uint8_t *y, int32_t y_stride, uint8_t *cb,
                                         int32_t cb_stride, uint8_t *cr, int32_t cr_stride,
                                         const uint8_t *src, int32_t src_stride, int packing,
                                         int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
