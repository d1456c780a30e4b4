// The four converters against the rule: exhaustively for 4:4:4, on padded
// planes with unequal strides for all, the named pixels, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cspace_rule.h"
#include "framefeed/cspace.h"

// Calls the planar converters through one function type and compares their output with a
// separately written rule, or with literal pixels. A Kind names a converter and its chroma
// subsampling; an Image builds the six planes that fit it, makes the call and keeps the
// destinations for checking. Destinations start out filled with a sentinel byte, so the checks can
// also tell that padding, or a whole refused call, was left unwritten. The later tests skip Image
// and convert single pixels or tiny arrays, where the expected values can be read directly.
extern "C" int cspace_c_user_red_round_trip(uint8_t out_rgb[3]);

namespace {

using cspace_test::Px;
using cspace_test::rule_rgb_to_ycbcr;
using cspace_test::rule_ycbcr_to_rgb;

// All four converters share one signature: three destination planes, three
// source planes (each with its stride), width, height.
using Converter = int (*)(uint8_t *, int32_t, uint8_t *, int32_t, uint8_t *, int32_t,
                          const uint8_t *, int32_t, const uint8_t *, int32_t, const uint8_t *,
                          int32_t, int32_t, int32_t);

// cx and cy divide the width and height to give the size of source planes 1 and 2: a 10x6 image
// with cx = cy = 2 has 5x3 chroma planes. Destination planes are full size for each kind.
struct Kind {
  const char *name;
  Converter fn;
  bool forward;  // RGB -> YCbCr
  int cx, cy;    // subsampling of source planes 1 and 2
};

const Kind kRgbToYcbcr{"rgb_to_ycbcr", cspace_rgb_to_ycbcr_u8, true, 1, 1};
const Kind kYcbcr444{"ycbcr_to_rgb", cspace_ycbcr_to_rgb_u8, false, 1, 1};
const Kind kYcbcr422{"ycbcr422_to_rgb", cspace_ycbcr422_to_rgb_u8, false, 2, 1};
const Kind kYcbcr420{"ycbcr420_to_rgb", cspace_ycbcr420_to_rgb_u8, false, 2, 2};
const Kind kAllKinds[] = {kRgbToYcbcr, kYcbcr444, kYcbcr422, kYcbcr420};

constexpr uint8_t kSentinel = 0xA5;

struct Plane {
  std::vector<uint8_t> bytes;
  int32_t stride = 0;
  int32_t cols = 0, rows = 0;
  // The row offset is computed in size_t, so it does not overflow int32_t. The stride, not cols,
  // separates rows, and x may run past cols to reach the padding.
  uint8_t &at(int x, int y) { return bytes[static_cast<size_t>(y) * stride + x]; }
};

// Six planes for one call: dst[0..2], src[0..2]. Strides are each plane's
// row length plus its pad; sources are random (padding included),
// destinations filled with the sentinel.
struct Image {
  Plane dst[3], src[3];
  int32_t width, height;

  Image(const Kind &k, int32_t w, int32_t h, const int (&dst_pad)[3], const int (&src_pad)[3],
        unsigned seed = 1)
      : width(w), height(h) {
    // The generator is seeded with a fixed number, so a failing image comes out the same on the
    // next run.
    std::mt19937 rng(seed);
    for (int i = 0; i < 3; ++i) {
      setup(dst[i], w, h, dst_pad[i]);
      std::fill(dst[i].bytes.begin(), dst[i].bytes.end(), kSentinel);
      const bool sub = i > 0;
      // Integer division drops a remainder, so a subsampled kind needs a width and height that are
      // multiples of cx and cy; otherwise the last pixels would have no chroma sample of their
      // own.
      setup(src[i], sub ? w / k.cx : w, sub ? h / k.cy : h, src_pad[i]);
      for (uint8_t &v : src[i].bytes) v = static_cast<uint8_t>(rng());
    }
  }

  static void setup(Plane &p, int32_t cols, int32_t rows, int pad) {
    p.cols = cols;
    p.rows = rows;
    p.stride = cols + pad;
    // The last row is padded like the others, so a write past its end still lands in the buffer
    // and is seen. With 7 columns, 5 rows and a pad of 2 this gives 45 bytes. The lower bounds of
    // 1 keep the vector from being empty.
    p.bytes.assign(static_cast<size_t>(std::max(rows, 1)) * std::max(p.stride, 1), 0);
  }

  int call(const Kind &k) {
    return k.fn(dst[0].bytes.data(), dst[0].stride, dst[1].bytes.data(), dst[1].stride,
                dst[2].bytes.data(), dst[2].stride, src[0].bytes.data(), src[0].stride,
                src[1].bytes.data(), src[1].stride, src[2].bytes.data(), src[2].stride, width,
                height);
  }
};

// Checks every destination sample against the rule and every padding byte
// against the sentinel.
void expect_matches_rule(const Kind &k, Image &im) {
  for (int y = 0; y < im.height; ++y) {
    for (int x = 0; x < im.width; ++x) {
      const int s0 = im.src[0].at(x, y);
      // Neighbouring pixels share a chroma sample: for 4:2:0, pixel (5, 3) reads chroma (2, 1).
      // With cx = cy = 1 the division changes nothing and this is the plain 4:4:4 lookup.
      const int s1 = im.src[1].at(x / k.cx, y / k.cy);
      const int s2 = im.src[2].at(x / k.cx, y / k.cy);
      const Px want = k.forward ? rule_rgb_to_ycbcr(s0, s1, s2) : rule_ycbcr_to_rgb(s0, s1, s2);
      const Px got{im.dst[0].at(x, y), im.dst[1].at(x, y), im.dst[2].at(x, y)};
      ASSERT_EQ(got, want) << "pixel (" << x << ", " << y << ") from (" << s0 << ", " << s1 << ", "
                           << s2 << ")";
    }
  }
  for (const Plane &p : im.dst) {
    for (int y = 0; y < p.rows; ++y) {
      for (int x = p.cols; x < p.stride; ++x) {
        ASSERT_EQ(p.bytes[static_cast<size_t>(y) * p.stride + x], kSentinel)
            << "padding (" << x << ", " << y << ") written";
      }
    }
  }
}

// All 2^24 inputs: one 256x256 image per value of the first source sample,
// the second varying down the rows, the third along them.
void check_all_inputs(const Kind &k) {
  const int zero[3] = {0, 0, 0};
  // Without padding, each plane is exactly 65,536 samples, so the memset below sets the first
  // source of every pixel. Planes 1 and 2 are filled once, because the converter only reads its
  // sources; 256 calls of 65,536 pixels cover the 16,777,216 inputs.
  Image im(k, 256, 256, zero, zero);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      im.src[1].at(x, y) = static_cast<uint8_t>(y);
      im.src[2].at(x, y) = static_cast<uint8_t>(x);
    }
  }
  for (int first = 0; first < 256; ++first) {
    std::memset(im.src[0].bytes.data(), first, im.src[0].bytes.size());
    ASSERT_EQ(im.call(k), 0);
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < 256; ++x) {
        const Px want_px =
            k.forward ? rule_rgb_to_ycbcr(first, y, x) : rule_ycbcr_to_rgb(first, y, x);
        const Px got{im.dst[0].at(x, y), im.dst[1].at(x, y), im.dst[2].at(x, y)};
        // A plain comparison leaves the message to be built only on a mismatch, which matters over
        // so many pixels. FAIL then returns from this function at the first one.
        if (got != want_px) {
          FAIL() << k.name << " of (" << first << ", " << y << ", " << x << "): got "
                 << testing::PrintToString(got) << ", want " << testing::PrintToString(want_px);
        }
      }
    }
  }
}

TEST(CspaceConvert, RgbToYcbcrAllInputsFollowTheRule) { check_all_inputs(kRgbToYcbcr); }

TEST(CspaceConvert, YcbcrToRgbAllInputsFollowTheRule) { check_all_inputs(kYcbcr444); }

// Padded rows with a different stride per plane (green wider than red, chroma
// strides above their half width) convert as tightly packed planes would,
// and no byte beyond a row is written.
TEST(CspaceConvert, UnequalPaddedStridesFollowTheRule) {
  // At width 7 the destination strides are 9, 14 and 11 and the source strides 10, 8 and 12. In
  // the 4:2:0 case the sources have strides 13, 6 and 10. Since no two planes of a group agree, a
  // converter that used one plane's stride for another would read or write the wrong samples.
  const int dst_pad[3] = {2, 7, 4};
  const int src_pad[3] = {3, 1, 5};
  const struct {
    const Kind &kind;
    int32_t width, height;
  } kCases[] = {
      {kRgbToYcbcr, 7, 5},
      {kYcbcr444, 7, 5},
      {kYcbcr422, 10, 5},
      {kYcbcr420, 10, 6},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.kind.name);
    Image im(c.kind, c.width, c.height, dst_pad, src_pad, 7);
    ASSERT_EQ(im.call(c.kind), 0);
    expect_matches_rule(c.kind, im);
  }
}

// Each pixel's sources are read before its results are written, so the 4:4:4
// conversions may write over their own source planes.
TEST(CspaceConvert, FullResolutionInPlaceMatchesOutOfPlace) {
  const int pad[3] = {1, 2, 3};
  for (const Kind *k : {&kRgbToYcbcr, &kYcbcr444}) {
    SCOPED_TRACE(k->name);
    Image im(*k, 9, 4, pad, pad, 11);
    ASSERT_EQ(im.call(*k), 0);
    // The first call's output is the reference. The copies carry the source strides along, and
    // each serves as source and destination of the same index in the second call. Only the visible
    // columns are compared, since the padding here holds random source bytes and not the sentinel.
    Plane in_place[3] = {im.src[0], im.src[1], im.src[2]};
    ASSERT_EQ(k->fn(in_place[0].bytes.data(), in_place[0].stride, in_place[1].bytes.data(),
                    in_place[1].stride, in_place[2].bytes.data(), in_place[2].stride,
                    in_place[0].bytes.data(), in_place[0].stride, in_place[1].bytes.data(),
                    in_place[1].stride, in_place[2].bytes.data(), in_place[2].stride, im.width,
                    im.height),
              0);
    for (int i = 0; i < 3; ++i) {
      for (int y = 0; y < im.height; ++y) {
        for (int x = 0; x < im.width; ++x) {
          ASSERT_EQ(in_place[i].at(x, y), im.dst[i].at(x, y)) << i << " (" << x << ", " << y << ")";
        }
      }
    }
  }
}

// The smallest accepted images, with every stride exactly at its bound.
TEST(CspaceConvert, SmallestImagesAndStridesAtTheBoundAreAccepted) {
  const int zero[3] = {0, 0, 0};
  const struct {
    const Kind &kind;
    int32_t width, height;
  } kCases[] = {
      {kRgbToYcbcr, 1, 1}, {kYcbcr444, 1, 1},
      {kYcbcr422, 2, 1},   {kYcbcr422, 4, 3},  // odd height is fine without vertical subsampling
      {kYcbcr420, 2, 2},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.kind.name << " " << c.width << "x" << c.height);
    Image im(c.kind, c.width, c.height, zero, zero, 3);
    ASSERT_EQ(im.call(c.kind), 0);
    expect_matches_rule(c.kind, im);
  }
}

// A refused call returns -1 and leaves every destination byte as it was.
TEST(CspaceConvert, RefusedCallsWriteNothing) {
  enum What { null_plane, short_stride, set_width, set_height };
  struct Mutation {
    What what;
    int value;  // plane index 0..5 (dst 0..2, src 3..5), or the new size
  };
  std::vector<Mutation> common;
  // Every plane is tried once as null and once with a short stride, and three bad sizes follow for
  // each dimension, which makes 18 common cases. The horizontal and vertical subsampling add two
  // each, so 4:2:2 runs 20 and 4:2:0 runs 22.
  for (int i = 0; i < 6; ++i) {
    common.push_back({null_plane, i});
    common.push_back({short_stride, i});
  }
  for (int v : {0, -1, INT32_MIN}) {
    common.push_back({set_width, v});
    common.push_back({set_height, v});
  }
  for (const Kind &k : kAllKinds) {
    std::vector<Mutation> cases = common;
    if (k.cx == 2) {
      cases.push_back({set_width, 1});
      cases.push_back({set_width, 3});
    }
    if (k.cy == 2) {
      cases.push_back({set_height, 1});
      cases.push_back({set_height, 3});
    }
    for (const Mutation &m : cases) {
      SCOPED_TRACE(testing::Message() << k.name << " mutation " << m.what << " " << m.value);
      const int zero[3] = {0, 0, 0};
      // A fresh 4x4 image per case keeps the mutations apart. Its tight strides make a decrement
      // enough to fall below the row length, 3 for 4 or 1 for 2. The odd sizes 1 and 3 are smaller
      // than 4, so the strides still suffice and oddness alone must cause the refusal.
      Image im(k, 4, 4, zero, zero);
      uint8_t *dst[3] = {im.dst[0].bytes.data(), im.dst[1].bytes.data(), im.dst[2].bytes.data()};
      const uint8_t *src[3] = {im.src[0].bytes.data(), im.src[1].bytes.data(),
                               im.src[2].bytes.data()};
      int32_t stride[6] = {im.dst[0].stride, im.dst[1].stride, im.dst[2].stride,
                           im.src[0].stride, im.src[1].stride, im.src[2].stride};
      int32_t width = im.width, height = im.height;
      switch (m.what) {
        // Only the local pointer is cleared; the Image still owns the bytes, so the plane can be
        // checked after the call.
        case null_plane:
          if (m.value < 3)
            dst[m.value] = nullptr;
          else
            src[m.value - 3] = nullptr;
          break;
        case short_stride:
          stride[m.value] -= 1;
          break;
        case set_width:
          width = m.value;
          break;
        case set_height:
          height = m.value;
          break;
      }
      EXPECT_EQ(k.fn(dst[0], stride[0], dst[1], stride[1], dst[2], stride[2], src[0], stride[3],
                     src[1], stride[4], src[2], stride[5], width, height),
                -1);
      for (const Plane &p : im.dst) {
        for (uint8_t v : p.bytes) ASSERT_EQ(v, kSentinel);
      }
    }
  }
}

struct Triple {
  int a, b, c;
};

// Converts one pixel as a 1x1 image with strides of 1. The components must lie in 0..255, as the
// casts would wrap others. EXPECT is used because ASSERT needs a function that returns void.
Px rgb_to_ycbcr(Triple p) {
  uint8_t r = static_cast<uint8_t>(p.a), g = static_cast<uint8_t>(p.b),
          b = static_cast<uint8_t>(p.c), y = 0, cb = 0, cr = 0;
  EXPECT_EQ(cspace_rgb_to_ycbcr_u8(&y, 1, &cb, 1, &cr, 1, &r, 1, &g, 1, &b, 1, 1, 1), 0);
  return {y, cb, cr};
}

Px ycbcr_to_rgb(Triple p) {
  uint8_t y = static_cast<uint8_t>(p.a), cb = static_cast<uint8_t>(p.b),
          cr = static_cast<uint8_t>(p.c), r = 0, g = 0, b = 0;
  EXPECT_EQ(cspace_ycbcr_to_rgb_u8(&r, 1, &g, 1, &b, 1, &y, 1, &cb, 1, &cr, 1, 1, 1), 0);
  return {r, g, b};
}

TEST(CspaceConvert, GreyStaysGrey) {
  for (int v = 0; v < 256; ++v) {
    // Forward and inverse differ in their neutral chroma: grey converts to 129, while the inverse
    // leaves luma unchanged at 128.
    EXPECT_EQ(rgb_to_ycbcr({v, v, v}), (Px{v, 129, 129})) << v;
    EXPECT_EQ(ycbcr_to_rgb({v, 128, 128}), (Px{v, v, v})) << v;
  }
}

TEST(CspaceConvert, PrimariesRoundTrip) {
  const struct {
    Triple rgb;
    // The back column is what the inverse makes of the rounded YCbCr, not the original colour: red
    // returns as (254, 0, 2). No channel of these three is off by more than 2.
    Px ycbcr, back;
  } kCases[] = {
      {{255, 0, 0}, {76, 86, 255}, {254, 0, 2}},
      {{0, 255, 0}, {150, 44, 22}, {1, 255, 1}},
      {{0, 0, 255}, {29, 255, 107}, {0, 0, 254}},
  };
  for (const auto &c : kCases) {
    const Px ycbcr = rgb_to_ycbcr(c.rgb);
    EXPECT_EQ(ycbcr, c.ycbcr);
    EXPECT_EQ(ycbcr_to_rgb({ycbcr.a, ycbcr.b, ycbcr.c}), c.back);
  }
}

TEST(CspaceConvert, UsableFromC) {
  uint8_t rgb[3] = {};
  // The C function runs red through both conversions, so it must return the same pixel as the red
  // case above.
  ASSERT_EQ(cspace_c_user_red_round_trip(rgb), 0);
  EXPECT_EQ((Px{rgb[0], rgb[1], rgb[2]}), (Px{254, 0, 2}));
}

TEST(CspaceConvert, RedAndBlueClampGreenDoesNot) {
  // Chroma (0, 0) raises green by 135 and (255, 255) lowers it by 135, which keeps green in range
  // at these two corners while red and blue stop at 0 and 255. Other inputs do clamp green: luma
  // 255 with chroma (0, 0) would reach 390 and gives 255.
  EXPECT_EQ(ycbcr_to_rgb({0, 0, 0}), (Px{0, 135, 0}));
  EXPECT_EQ(ycbcr_to_rgb({255, 255, 255}), (Px{255, 120, 255}));
}

// One 2x2 block (4:2:0) or two pairs (4:2:2) sharing one chroma pair.
TEST(CspaceConvert, SubsampledChromaCoversItsBlock) {
  const struct {
    uint8_t cb, cr;
    uint8_t luma[4];
    Px want[4];
  } kCases[] = {
      {128, 128, {10, 20, 30, 40}, {{10, 10, 10}, {20, 20, 20}, {30, 30, 30}, {40, 40, 40}}},
      {0, 0, {100, 255, 255, 100}, {{0, 235, 0}, {76, 255, 28}, {76, 255, 28}, {0, 235, 0}}},
  };
  for (const auto &c : kCases) {
    for (const Kind *k : {&kYcbcr422, &kYcbcr420}) {
      SCOPED_TRACE(k->name);
      // Luma rows {0, 1} and {2, 3}; 4:2:2 gets a second chroma row, equal.
      const uint8_t y[4] = {c.luma[0], c.luma[1], c.luma[2], c.luma[3]};
      // With a 2x2 image, 4:2:0 has one chroma row and uses only the first entry, while 4:2:2
      // takes one entry per row. Equal entries let both kinds share the same expected pixels.
      const uint8_t cb[2] = {c.cb, c.cb}, cr[2] = {c.cr, c.cr};
      uint8_t r[4] = {}, g[4] = {}, b[4] = {};
      ASSERT_EQ(k->fn(r, 2, g, 2, b, 2, y, 2, cb, 1, cr, 1, 2, 2), 0);
      for (int i = 0; i < 4; ++i) EXPECT_EQ((Px{r[i], g[i], b[i]}), c.want[i]) << i;
    }
  }
}

}  // namespace
