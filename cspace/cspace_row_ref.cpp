// Reference rows, planar and packed, and of the 4:2:2 unpacking: plain
// C++, table lookups, additions, shifts and clamps only (no multiplication,
// no floating point).
#include "cspace_row.h"

#include "framefeed/cspace.h"

namespace framefeed::cspace {
namespace {

inline std::uint8_t clamp_u8(int v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Index of a forward table for the difference a - b of two samples: the
// difference shifted into 1..511, then halved to 0..255.
inline int halved_index(int a, int b) { return (a - b + 256) >> 1; }

// Chroma terms of one Cb, Cr pair, fetched once and shared by every pixel
// the pair covers.
struct ChromaTerms {
  int r;  // added to Y for R
  int g;  // subtracted from Y for G
  int b;  // added to Y for B
};

inline ChromaTerms chroma_terms(std::uint8_t cb, std::uint8_t cr) {
  return {cspace_lut_cr2r[cr], cspace_lut_cb2g[cb] + cspace_lut_cr2g[cr], cspace_lut_cb2b[cb]};
}

inline void put_rgb(int luma, const ChromaTerms &c, std::uint8_t *r, std::uint8_t *g,
                    std::uint8_t *b) {
  *r = clamp_u8(luma + c.r);
  *g = clamp_u8(luma - c.g);
  *b = clamp_u8(luma + c.b);
}

// The forward rule for one pixel.
inline void put_ycbcr(int rv, int gv, int bv, std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr) {
  // Both luma tables carry a bias of 128.
  const int luma = clamp_u8(cspace_lut_rg2y[halved_index(rv, gv)] +
                            cspace_lut_bg2y[halved_index(bv, gv)] + gv - 256);
  *y = static_cast<std::uint8_t>(luma);
  *cb = cspace_lut_by2cb[halved_index(bv, luma)];
  *cr = cspace_lut_ry2cr[halved_index(rv, luma)];
}

// One pixel of packing P.
template <int P>
inline void put_packed(int luma, const ChromaTerms &c, std::uint8_t *d) {
  d[packed_r(P)] = clamp_u8(luma + c.r);
  d[1] = clamp_u8(luma - c.g);
  d[packed_b(P)] = clamp_u8(luma + c.b);
  if constexpr (packed_bytes(P) == 4) d[3] = 255;
}

}  // namespace

void rgb_to_ycbcr_row_ref(const std::uint8_t *r, const std::uint8_t *g, const std::uint8_t *b,
                          std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr, int width) {
  for (int x = 0; x < width; ++x) put_ycbcr(r[x], g[x], b[x], y + x, cb + x, cr + x);
}

void ycbcr_to_rgb_row_ref(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                          std::uint8_t *r, std::uint8_t *g, std::uint8_t *b, int width) {
  for (int x = 0; x < width; ++x) {
    const int luma = y[x];
    const ChromaTerms c = chroma_terms(cb[x], cr[x]);
    put_rgb(luma, c, r + x, g + x, b + x);
  }
}

void ycbcr422_to_rgb_row_ref(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                             std::uint8_t *r, std::uint8_t *g, std::uint8_t *b, int width) {
  for (int k = 0; k < width / 2; ++k) {
    const ChromaTerms c = chroma_terms(cb[k], cr[k]);
    const int x = 2 * k;
    const int luma0 = y[x];
    put_rgb(luma0, c, r + x, g + x, b + x);
    const int luma1 = y[x + 1];
    put_rgb(luma1, c, r + x + 1, g + x + 1, b + x + 1);
  }
}

void ycbcr420_to_rgb_row_ref(const std::uint8_t *y0, const std::uint8_t *y1, const std::uint8_t *cb,
                             const std::uint8_t *cr, std::uint8_t *r0, std::uint8_t *g0,
                             std::uint8_t *b0, std::uint8_t *r1, std::uint8_t *g1, std::uint8_t *b1,
                             int width) {
  for (int k = 0; k < width / 2; ++k) {
    const ChromaTerms c = chroma_terms(cb[k], cr[k]);
    const int x = 2 * k;
    int luma = y0[x];
    put_rgb(luma, c, r0 + x, g0 + x, b0 + x);
    luma = y0[x + 1];
    put_rgb(luma, c, r0 + x + 1, g0 + x + 1, b0 + x + 1);
    luma = y1[x];
    put_rgb(luma, c, r1 + x, g1 + x, b1 + x);
    luma = y1[x + 1];
    put_rgb(luma, c, r1 + x + 1, g1 + x + 1, b1 + x + 1);
  }
}

// Packed rows: the planar rule per pixel, stored in the packing's layout.

template <int P>
void ycbcr_to_packed_row_ref(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                             std::uint8_t *dst, int width) {
  constexpr int n = packed_bytes(P);
  for (int x = 0; x < width; ++x) put_packed<P>(y[x], chroma_terms(cb[x], cr[x]), dst + n * x);
}

template <int P>
void ycbcr422_to_packed_row_ref(const std::uint8_t *y, const std::uint8_t *cb,
                                const std::uint8_t *cr, std::uint8_t *dst, int width) {
  constexpr int n = packed_bytes(P);
  for (int k = 0; k < width / 2; ++k) {
    const ChromaTerms c = chroma_terms(cb[k], cr[k]);
    put_packed<P>(y[2 * k], c, dst + 2 * n * k);
    put_packed<P>(y[2 * k + 1], c, dst + 2 * n * k + n);
  }
}

template <int P>
void ycbcr420_to_packed_row_ref(const std::uint8_t *y0, const std::uint8_t *y1,
                                const std::uint8_t *cb, const std::uint8_t *cr, std::uint8_t *dst0,
                                std::uint8_t *dst1, int width) {
  constexpr int n = packed_bytes(P);
  for (int k = 0; k < width / 2; ++k) {
    const ChromaTerms c = chroma_terms(cb[k], cr[k]);
    put_packed<P>(y0[2 * k], c, dst0 + 2 * n * k);
    put_packed<P>(y0[2 * k + 1], c, dst0 + 2 * n * k + n);
    put_packed<P>(y1[2 * k], c, dst1 + 2 * n * k);
    put_packed<P>(y1[2 * k + 1], c, dst1 + 2 * n * k + n);
  }
}

template <int P>
void packed_to_ycbcr_row_ref(const std::uint8_t *src, std::uint8_t *y, std::uint8_t *cb,
                             std::uint8_t *cr, int width) {
  constexpr int n = packed_bytes(P);
  for (int x = 0; x < width; ++x) {
    const std::uint8_t *s = src + n * x;
    put_ycbcr(s[packed_r(P)], s[1], s[packed_b(P)], y + x, cb + x, cr + x);
  }
}

FRAMEFEED_CSPACE_INSTANTIATE_PACKED(row_ref)

// Interleaved 4:2:2 frames: byte copies, eight samples (four pairs) a pass
// after the remainder.

void unpack_luma_row_ref(const std::uint8_t *src, std::uint8_t *y, int width) {
  const std::uint8_t *s = src + 1;  // the first luma sample
  int n = width;
  for (int rem = n % 8; rem > 0; --rem, --n, s += 2) *y++ = *s;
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

void unpack_colour_row_ref(const std::uint8_t *src, std::uint8_t *y, std::uint8_t *cb,
                           std::uint8_t *cr, int width) {
  const std::uint8_t *s = src;
  int n = width / 2;
  for (int rem = n % 4; rem > 0; --rem, --n, s += 4, y += 2) {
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

}  // namespace framefeed::cspace
