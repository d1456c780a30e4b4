// Unpacking of interleaved 4:2:2 frames on small buffers: every luma variant
// against the plain byte rule, at aligned and unaligned source addresses,
// with guard bytes after every row's samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ldr_ycbcr_unpack.h"

namespace yc = framefeed::ycbcr;

namespace {

constexpr uint8_t kGuard = 0xEE;

// Source bytes that differ from their neighbours and from the guard byte.
std::vector<uint8_t> fixture_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
    if (v[i] == kGuard) v[i] = 0;
  }
  return v;
}

// A source frame placed at a chosen misalignment inside a buffer that ends
// exactly at the frame's last byte, so any read beyond it is caught by the
// address sanitizer.
struct Source {
  std::vector<uint8_t> storage;
  const uint8_t *data;
  Source(const std::vector<uint8_t> &bytes, unsigned misalign) : storage(bytes.size() + 8) {
    size_t start = 0;
    while ((reinterpret_cast<uintptr_t>(storage.data() + start) & 3u) != misalign) ++start;
    storage.resize(start + bytes.size());
    std::copy(bytes.begin(), bytes.end(), storage.begin() + static_cast<long>(start));
    data = storage.data() + start;
  }
};

// Luma by the rule: luma byte r * stride + i = source byte r * 2W + 2i + 1.
std::vector<uint8_t> reference_luma(const uint8_t *src, int w, int h, int stride) {
  std::vector<uint8_t> out(static_cast<size_t>(stride) * h, kGuard);
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) out[r * stride + i] = src[r * 2 * w + 2 * i + 1];
  return out;
}

using LumaFn = void (*)(const uint8_t *, int32_t, int32_t, uint8_t *, int32_t);

struct Variant {
  const char *name;
  LumaFn fn;
  bool needs_aligned;
  int width_multiple;
};

const Variant kVariants[] = {
    {"words16", yc::luma_words16, true, 16},
    {"words4", yc::luma_words4, true, 4},
    {"bytes", yc::luma_bytes, false, 1},
    {"chosen", yc::luma, false, 1},
};

}  // namespace

TEST(YcbcrUnpack, FourByOneFrame) {
  const std::vector<uint8_t> src = {10, 20, 30, 40, 50, 60, 70, 80};
  std::vector<uint8_t> y(16, kGuard), cb(8, kGuard), cr(8, kGuard);

  yc::luma(src.data(), 4, 1, y.data(), 16);
  EXPECT_EQ(std::vector<uint8_t>(y.begin(), y.begin() + 5),
            (std::vector<uint8_t>{20, 40, 60, 80, kGuard}));

  std::fill(y.begin(), y.end(), kGuard);
  yc::colour(src.data(), 4, 1, y.data(), 16, cb.data(), cr.data(), 8);
  EXPECT_EQ(std::vector<uint8_t>(y.begin(), y.begin() + 5),
            (std::vector<uint8_t>{20, 40, 60, 80, kGuard}));
  EXPECT_EQ(std::vector<uint8_t>(cb.begin(), cb.begin() + 3),
            (std::vector<uint8_t>{10, 50, kGuard}));
  EXPECT_EQ(std::vector<uint8_t>(cr.begin(), cr.begin() + 3),
            (std::vector<uint8_t>{30, 70, kGuard}));
}

// Rows step 2W bytes in the source and the destination pitch in the plane.
TEST(YcbcrUnpack, SecondRowComesFromItsOwnOffset) {
  std::vector<uint8_t> src(24);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  for (const Variant &v : kVariants) {
    if (6 % v.width_multiple != 0) continue;
    std::vector<uint8_t> y(2 * 16, kGuard);
    v.fn(src.data(), 6, 2, y.data(), 16);
    EXPECT_EQ(std::vector<uint8_t>(y.begin() + 16, y.begin() + 23),
              (std::vector<uint8_t>{13, 15, 17, 19, 21, 23, kGuard}))
        << v.name;
    EXPECT_EQ(std::vector<uint8_t>(y.begin(), y.begin() + 7),
              (std::vector<uint8_t>{1, 3, 5, 7, 9, 11, kGuard}))
        << v.name;
  }
}

TEST(YcbcrUnpack, VariantChoice) {
  alignas(4) uint8_t buf[8] = {};
  struct Case {
    int width;
    unsigned misalign;
    yc::luma_variant expected;
  } cases[] = {
      {640, 0, yc::luma_variant::words16}, {16, 0, yc::luma_variant::words16},
      {8, 0, yc::luma_variant::words4},    {4, 0, yc::luma_variant::words4},
      {6, 0, yc::luma_variant::bytes},     {1, 0, yc::luma_variant::bytes},
      {640, 1, yc::luma_variant::bytes},   {8, 2, yc::luma_variant::bytes},
  };
  for (const Case &c : cases)
    EXPECT_EQ(yc::pick_luma_variant(c.width, buf + c.misalign), c.expected)
        << "width " << c.width << " misalign " << c.misalign;
}

// Every variant, wherever it applies, gives the byte rule's output and writes
// nothing past each row's samples.
TEST(YcbcrUnpack, LumaVariantsMatchTheByteRule) {
  const int widths[] = {640, 48, 16, 8, 12, 4, 6, 1, 2, 3, 7, 9, 15, 17, 23};
  const int height = 3;
  for (int w : widths) {
    const int stride = (w + 15) / 16 * 16 + 16;
    const auto bytes = fixture_bytes(static_cast<size_t>(2 * w * height), static_cast<uint32_t>(w));
    for (unsigned misalign = 0; misalign < 4; ++misalign) {
      Source src(bytes, misalign);
      const auto expected = reference_luma(src.data, w, height, stride);
      for (const Variant &v : kVariants) {
        if (v.needs_aligned && misalign != 0) continue;
        if (w % v.width_multiple != 0) continue;
        std::vector<uint8_t> y(static_cast<size_t>(stride) * height, kGuard);
        v.fn(src.data, w, height, y.data(), stride);
        EXPECT_EQ(y, expected) << v.name << " width " << w << " misalign " << misalign;
      }
    }
  }
}

TEST(YcbcrUnpack, ColourMatchesThePairRule) {
  const int widths[] = {640, 2, 4, 6, 8, 10, 14, 18};
  const int height = 2;
  for (int w : widths) {
    const int pairs = w / 2;
    const int y_stride = w + 16, c_stride = pairs + 4;
    const auto bytes =
        fixture_bytes(static_cast<size_t>(4 * pairs * height), static_cast<uint32_t>(w) + 7);
    for (unsigned misalign = 0; misalign < 4; ++misalign) {
      Source src(bytes, misalign);
      std::vector<uint8_t> ey(static_cast<size_t>(y_stride) * height, kGuard);
      std::vector<uint8_t> ecb(static_cast<size_t>(c_stride) * height, kGuard), ecr = ecb;
      for (int r = 0; r < height; ++r)
        for (int k = 0; k < pairs; ++k) {
          const uint8_t *g = src.data + r * 4 * pairs + 4 * k;
          ecb[r * c_stride + k] = g[0];
          ey[r * y_stride + 2 * k] = g[1];
          ecr[r * c_stride + k] = g[2];
          ey[r * y_stride + 2 * k + 1] = g[3];
        }
      std::vector<uint8_t> y(ey.size(), kGuard), cb(ecb.size(), kGuard), cr(ecr.size(), kGuard);
      yc::colour(src.data, w, height, y.data(), y_stride, cb.data(), cr.data(), c_stride);
      EXPECT_EQ(y, ey) << "width " << w << " misalign " << misalign;
      EXPECT_EQ(cb, ecb) << "width " << w << " misalign " << misalign;
      EXPECT_EQ(cr, ecr) << "width " << w << " misalign " << misalign;
      // The luma of the colour branch is the luma of the luma-only branch.
      EXPECT_EQ(y, reference_luma(src.data, w, height, y_stride)) << "width " << w;
    }
  }
}

TEST(YcbcrUnpack, NothingWrittenForEmptySizes) {
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto [w, h] : {std::pair{0, 2}, {-4, 2}, {4, 0}, {4, -1}}) {
    std::vector<uint8_t> y(16, kGuard), cb(8, kGuard), cr(8, kGuard);
    for (const Variant &v : kVariants) v.fn(src, w, h, y.data(), 8);
    yc::colour(src, w, h, y.data(), 8, cb.data(), cr.data(), 4);
    EXPECT_EQ(y, std::vector<uint8_t>(16, kGuard)) << w << "x" << h;
    EXPECT_EQ(cb, std::vector<uint8_t>(8, kGuard)) << w << "x" << h;
    EXPECT_EQ(cr, std::vector<uint8_t>(8, kGuard)) << w << "x" << h;
  }
}
