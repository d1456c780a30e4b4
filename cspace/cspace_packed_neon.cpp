// Block rows of the packed conversions for NEON on 32-bit ARM, 16 pixels a
// block (cspace_neon.h): the planar rows' arithmetic, with the structure
// loads and stores (vld3/vld4, vst3/vst4) gathering and spreading the
// packed pixels in one pass. 4:2:2 and 4:2:0 zip the even and odd pixels
// back into order before the store.
#include <arm_neon.h>

#include <cstdint>

#include "cspace_forward_neon.h"
#include "cspace_neon.h"
#include "cspace_rows.h"

namespace framefeed::cspace {
namespace {

template <int P>
inline void store_packed(std::uint8_t *d, uint8x16_t r, uint8x16_t g, uint8x16_t b) {
  if constexpr (packed_bytes(P) == 4) {
    uint8x16x4_t v;
    v.val[packed_r(P)] = r;
    v.val[1] = g;
    v.val[packed_b(P)] = b;
    v.val[3] = vdupq_n_u8(255);
    vst4q_u8(d, v);
  } else {
    uint8x16x3_t v;
    v.val[packed_r(P)] = r;
    v.val[1] = g;
    v.val[packed_b(P)] = b;
    vst3q_u8(d, v);
  }
}

inline uint8x16_t zipped(uint8x8_t even, uint8x8_t odd) {
  const uint8x8x2_t z = vzip_u8(even, odd);
  return vcombine_u8(z.val[0], z.val[1]);
}

// Even and odd pixels of 16, sharing the terms of 8 chroma samples.
template <int P>
inline void put_pairs_packed(const Terms &t, uint8x8x2_t luma, std::uint8_t *d) {
  const uint8x8x3_t even = put(t, luma.val[0]);
  const uint8x8x3_t odd = put(t, luma.val[1]);
  store_packed<P>(d, zipped(even.val[0], odd.val[0]), zipped(even.val[1], odd.val[1]),
                  zipped(even.val[2], odd.val[2]));
}

// R, G, B of the 16 pixels at src, which moves past them. vld3q_u8 and
// vld4q_u8 load through a copy of the pointer and add to it afterwards;
// these post-increment it in both loads. A structure load needs its q
// registers in a row, hence the fixed ones (the values are used at once).
template <int P>
inline uint8x16x3_t load_packed(const std::uint8_t *&src) {
  register uint8x16_t v0 __asm__("q8");
  register uint8x16_t v1 __asm__("q9");
  register uint8x16_t v2 __asm__("q10");
  if constexpr (packed_bytes(P) == 4) {
    register uint8x16_t v3 __asm__("q11");
    __asm__("vld4.8 {d16, d18, d20, d22}, [%4]!\n\tvld4.8 {d17, d19, d21, d23}, [%4]!"
            : "=w"(v0), "=w"(v1), "=w"(v2), "=w"(v3), "+r"(src)
            : "m"(*reinterpret_cast<const std::uint8_t(*)[64]>(src)));
  } else {
    __asm__("vld3.8 {d16, d18, d20}, [%3]!\n\tvld3.8 {d17, d19, d21}, [%3]!"
            : "=w"(v0), "=w"(v1), "=w"(v2), "+r"(src)
            : "m"(*reinterpret_cast<const std::uint8_t(*)[48]>(src)));
  }
  const uint8x16_t v[3] = {v0, v1, v2};
  return {{v[packed_r(P)], v[1], v[packed_b(P)]}};
}

}  // namespace

template <int P>
void ycbcr_to_packed_blocks_neon(const std::uint8_t *y, const std::uint8_t *cb,
                                 const std::uint8_t *cr, std::uint8_t *dst, int width) {
  const int16x4_t k = inverse_slopes();
  for (int n = width / 16; n != 0; --n) {
    const uint8x16x3_t c = rgb_block(vld1q_u8(y), vld1q_u8(cb), vld1q_u8(cr), k);
    store_packed<P>(dst, c.val[0], c.val[1], c.val[2]);
    y += 16;
    cb += 16;
    cr += 16;
    dst += 16 * packed_bytes(P);
  }
}

template <int P>
void ycbcr422_to_packed_blocks_neon(const std::uint8_t *y, const std::uint8_t *cb,
                                    const std::uint8_t *cr, std::uint8_t *dst, int width) {
  const int16x4_t k = inverse_slopes();
  for (int n = width / 16; n != 0; --n) {
    const uint8x8x2_t luma = vld2_u8(y);
    const Terms t = chroma_terms(vld1_u8(cb), vld1_u8(cr), k);
    put_pairs_packed<P>(t, luma, dst);
    y += 16;
    cb += 8;
    cr += 8;
    dst += 16 * packed_bytes(P);
  }
}

template <int P>
void ycbcr420_to_packed_blocks_neon(const std::uint8_t *y0, const std::uint8_t *y1,
                                    const std::uint8_t *cb, const std::uint8_t *cr,
                                    std::uint8_t *dst0, std::uint8_t *dst1, int width) {
  const int16x4_t k = inverse_slopes();
  for (int n = width / 16; n != 0; --n) {
    const uint8x8x2_t luma0 = vld2_u8(y0);
    const uint8x8x2_t luma1 = vld2_u8(y1);
    const Terms t = chroma_terms(vld1_u8(cb), vld1_u8(cr), k);
    put_pairs_packed<P>(t, luma0, dst0);
    put_pairs_packed<P>(t, luma1, dst1);
    y0 += 16;
    y1 += 16;
    cb += 8;
    cr += 8;
    dst0 += 16 * packed_bytes(P);
    dst1 += 16 * packed_bytes(P);
  }
}

// 64 and 32 pixels a step in the forward step of cspace_forward_neon.h,
// the last 16 in ycbcr_block.
#define FF_LOAD3 "vld3.8 {d24, d26, d28}, [%[src]]!\n\tvld3.8 {d25, d27, d29}, [%[src]]!\n\t"
#define FF_LOAD4 \
  "vld4.8 {d24, d26, d28, d30}, [%[src]]!\n\tvld4.8 {d25, d27, d29, d31}, [%[src]]!\n\t"
#define FF_PACKED(LOAD, R, B) \
  FF_RUN(n64, width,          \
         FF_STEP(LOAD, R, B), [src] "+r"(src), [y] "+r"(y), [cb] "+r"(cb), [cr] "+r"(cr))

template <int P>
void packed_to_ycbcr_blocks_neon(const std::uint8_t *src, std::uint8_t *y, std::uint8_t *cb,
                                 std::uint8_t *cr, int width) {
  if (width >= 32) {
    int n64 = width / 64;
    FF_CONSTANTS;
    if constexpr (packed_bytes(P) == 4 && packed_r(P) == 0) {
      FF_PACKED(FF_LOAD4, FF_Q12, FF_Q14);
    } else if constexpr (packed_bytes(P) == 4) {
      FF_PACKED(FF_LOAD4, FF_Q14, FF_Q12);
    } else if constexpr (packed_r(P) == 0) {
      FF_PACKED(FF_LOAD3, FF_Q12, FF_Q14);
    } else {
      FF_PACKED(FF_LOAD3, FF_Q14, FF_Q12);
    }
  }
  if (width % 32 != 0) {
    const uint8x16x3_t v = load_packed<P>(src);
    const uint8x16x3_t t = ycbcr_block(v.val[0], v.val[1], v.val[2], forward_slopes());
    vst1q_u8(y, t.val[0]);
    vst1q_u8(cb, t.val[1]);
    vst1q_u8(cr, t.val[2]);
  }
}

FRAMEFEED_CSPACE_INSTANTIATE_PACKED(blocks_neon)

}  // namespace framefeed::cspace
