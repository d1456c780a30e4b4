// The unpacking of interleaved 4:2:2 frames. The reference rows against the
// byte rule on small buffers, at aligned and unaligned source addresses,
// with guard bytes after every row's samples; and the image loops over the
// rows of every variant this processor runs (the reference rows included)
// at every width from 1 to 70 (and 126), on planes between inaccessible
// pages, read-only sources among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cspace_rows.h"
#include "rows_fixture.h"

namespace {

namespace fc = framefeed::cspace;
using cspace_test::GuardedPlane;
using cspace_test::Placement;
using framefeed::simd::Variant;

constexpr std::uint8_t kGuard = 0xEE;

// Source bytes that differ from their neighbours and from the guard byte.
std::vector<std::uint8_t> fixture_bytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<std::uint8_t>(seed >> 16);
    if (v[i] == kGuard) v[i] = 0;
  }
  return v;
}

// A source frame placed at a chosen misalignment inside a buffer that ends
// exactly at the frame's last byte, so any read beyond it is caught by the
// address sanitizer.
struct Source {
  std::vector<std::uint8_t> storage;
  const std::uint8_t *data;
  Source(const std::vector<std::uint8_t> &bytes, unsigned misalign) : storage(bytes.size() + 8) {
    std::size_t start = 0;
    while ((reinterpret_cast<std::uintptr_t>(storage.data() + start) & 3u) != misalign) ++start;
    storage.resize(start + bytes.size());
    std::copy(bytes.begin(), bytes.end(), storage.begin() + static_cast<long>(start));
    data = storage.data() + start;
  }
};

// Luma by the rule: luma byte r * stride + i = source byte r * 2W + 2i + 1.
std::vector<std::uint8_t> reference_luma(const std::uint8_t *src, int w, int h, int stride) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * h, kGuard);
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) out[r * stride + i] = src[r * 2 * w + 2 * i + 1];
  return out;
}

// The image loops over the reference rows.
void luma(const std::uint8_t *src, std::int32_t w, std::int32_t h, std::uint8_t *y,
          std::int32_t ys) {
  fc::unpack_luma_image(fc::rows_for(Variant::scalar), y, ys, src, w, h);
}
void colour(const std::uint8_t *src, std::int32_t w, std::int32_t h, std::uint8_t *y,
            std::int32_t ys, std::uint8_t *cb, std::uint8_t *cr, std::int32_t cs) {
  fc::unpack_colour_image(fc::rows_for(Variant::scalar), y, ys, cb, cr, cs, src, w, h);
}

}  // namespace

TEST(CspaceUnpack, FourByOneFrame) {
  const std::vector<std::uint8_t> src = {10, 20, 30, 40, 50, 60, 70, 80};
  std::vector<std::uint8_t> y(16, kGuard), cb(8, kGuard), cr(8, kGuard);

  luma(src.data(), 4, 1, y.data(), 16);
  EXPECT_EQ(std::vector<std::uint8_t>(y.begin(), y.begin() + 5),
            (std::vector<std::uint8_t>{20, 40, 60, 80, kGuard}));

  std::fill(y.begin(), y.end(), kGuard);
  colour(src.data(), 4, 1, y.data(), 16, cb.data(), cr.data(), 8);
  EXPECT_EQ(std::vector<std::uint8_t>(y.begin(), y.begin() + 5),
            (std::vector<std::uint8_t>{20, 40, 60, 80, kGuard}));
  EXPECT_EQ(std::vector<std::uint8_t>(cb.begin(), cb.begin() + 3),
            (std::vector<std::uint8_t>{10, 50, kGuard}));
  EXPECT_EQ(std::vector<std::uint8_t>(cr.begin(), cr.begin() + 3),
            (std::vector<std::uint8_t>{30, 70, kGuard}));
}

// Rows step 2W bytes in the source and the destination pitch in the plane.
TEST(CspaceUnpack, SecondRowComesFromItsOwnOffset) {
  std::vector<std::uint8_t> src(24);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> y(2 * 16, kGuard);
  luma(src.data(), 6, 2, y.data(), 16);
  EXPECT_EQ(std::vector<std::uint8_t>(y.begin() + 16, y.begin() + 23),
            (std::vector<std::uint8_t>{13, 15, 17, 19, 21, 23, kGuard}));
  EXPECT_EQ(std::vector<std::uint8_t>(y.begin(), y.begin() + 7),
            (std::vector<std::uint8_t>{1, 3, 5, 7, 9, 11, kGuard}));
}

// The plain luma gives the byte rule's output at every address and writes
// nothing past each row's samples.
TEST(CspaceUnpack, LumaMatchesTheByteRule) {
  const int widths[] = {640, 48, 16, 8, 12, 4, 6, 1, 2, 3, 7, 9, 15, 17, 23};
  const int height = 3;
  for (int w : widths) {
    const int stride = (w + 15) / 16 * 16 + 16;
    const auto bytes =
        fixture_bytes(static_cast<std::size_t>(2 * w * height), static_cast<std::uint32_t>(w));
    for (unsigned misalign = 0; misalign < 4; ++misalign) {
      Source src(bytes, misalign);
      const auto expected = reference_luma(src.data, w, height, stride);
      std::vector<std::uint8_t> y(static_cast<std::size_t>(stride) * height, kGuard);
      luma(src.data, w, height, y.data(), stride);
      EXPECT_EQ(y, expected) << "width " << w << " misalign " << misalign;
    }
  }
}

TEST(CspaceUnpack, ColourMatchesThePairRule) {
  const int widths[] = {640, 2, 4, 6, 8, 10, 14, 18};
  const int height = 2;
  for (int w : widths) {
    const int pairs = w / 2;
    const int y_stride = w + 16, c_stride = pairs + 4;
    const auto bytes = fixture_bytes(static_cast<std::size_t>(4 * pairs * height),
                                     static_cast<std::uint32_t>(w) + 7);
    for (unsigned misalign = 0; misalign < 4; ++misalign) {
      Source src(bytes, misalign);
      std::vector<std::uint8_t> ey(static_cast<std::size_t>(y_stride) * height, kGuard);
      std::vector<std::uint8_t> ecb(static_cast<std::size_t>(c_stride) * height, kGuard), ecr = ecb;
      for (int r = 0; r < height; ++r)
        for (int k = 0; k < pairs; ++k) {
          const std::uint8_t *g = src.data + r * 4 * pairs + 4 * k;
          ecb[r * c_stride + k] = g[0];
          ey[r * y_stride + 2 * k] = g[1];
          ecr[r * c_stride + k] = g[2];
          ey[r * y_stride + 2 * k + 1] = g[3];
        }
      std::vector<std::uint8_t> y(ey.size(), kGuard), cb(ecb.size(), kGuard),
          cr(ecr.size(), kGuard);
      colour(src.data, w, height, y.data(), y_stride, cb.data(), cr.data(), c_stride);
      EXPECT_EQ(y, ey) << "width " << w << " misalign " << misalign;
      EXPECT_EQ(cb, ecb) << "width " << w << " misalign " << misalign;
      EXPECT_EQ(cr, ecr) << "width " << w << " misalign " << misalign;
      // The luma of the colour branch is the luma of the luma-only branch.
      EXPECT_EQ(y, reference_luma(src.data, w, height, y_stride)) << "width " << w;
    }
  }
}

TEST(CspaceUnpack, NothingWrittenForEmptySizes) {
  const std::uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto [w, h] : {std::pair{0, 2}, {-4, 2}, {4, 0}, {4, -1}}) {
    std::vector<std::uint8_t> y(16, kGuard), cb(8, kGuard), cr(8, kGuard);
    luma(src, w, h, y.data(), 8);
    colour(src, w, h, y.data(), 8, cb.data(), cr.data(), 4);
    EXPECT_EQ(y, std::vector<std::uint8_t>(16, kGuard)) << w << "x" << h;
    EXPECT_EQ(cb, std::vector<std::uint8_t>(8, kGuard)) << w << "x" << h;
    EXPECT_EQ(cr, std::vector<std::uint8_t>(8, kGuard)) << w << "x" << h;
  }
}

// ---- the rows of every variant ----

namespace {

// Each height goes with a plane pitch, tight or larger than the row, and
// each placement puts the planes against the page after them or at an
// offset from the page before them (source, destination offsets).
struct Shape {
  int height, y_pad, c_pad;
};
constexpr Shape kShapes[] = {{1, 0, 0}, {2, 5, 3}, {3, 0, 0}, {4, 16, 9}};
struct Places {
  bool at_end;
  std::size_t src_offset, dst_offset;
};
constexpr Places kPlaces[] = {{true, 0, 0}, {false, 0, 0}, {false, 1, 3}, {false, 3, 1}};

// A read-only source frame of w x h pixels holding `bytes`.
class Frame {
 public:
  Frame(const std::vector<std::uint8_t> &bytes, int w, int h, Placement place)
      : plane_(2 * w, h, 2 * w, place) {
    std::copy(bytes.begin(), bytes.end(), plane_.data());
    plane_.read_only();
  }
  const std::uint8_t *data() { return plane_.data(); }

 private:
  GuardedPlane plane_;
};

// A destination plane filled with guard bytes, and its body as the rule
// wants it: the guard bytes with the samples that set() puts in.
class Target {
 public:
  Target(int row_bytes, int rows, int stride, Placement place)
      : plane_(row_bytes, rows, stride, place) {
    plane_.fill(kGuard);
    want_ = plane_.body();
  }
  std::uint8_t *data() { return plane_.data(); }
  void set(int row, int i, std::uint8_t v) {
    want_[plane_.lead() + static_cast<std::size_t>(row) * plane_.stride() + i] = v;
  }
  // Names the first byte that differs, counted from the plane's start.
  ::testing::AssertionResult as_wanted() const {
    const std::vector<std::uint8_t> got = plane_.body();
    const auto diff = std::mismatch(got.begin(), got.end(), want_.begin());
    if (diff.first == got.end()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "byte " << (diff.first - got.begin()) - static_cast<long>(plane_.lead())
           << " of the plane is " << int{*diff.first} << ", not " << int{*diff.second};
  }

 private:
  GuardedPlane plane_;
  std::vector<std::uint8_t> want_;
};

class UnpackRows : public cspace_test::VariantRowsTest {};

}  // namespace

TEST_P(UnpackRows, LumaMatchesTheByteRule) {
  for (int w : cspace_test::row_widths())
    for (const Shape &sh : kShapes)
      for (const Places &pl : kPlaces) {
        const int h = sh.height, ys = w + sh.y_pad;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " pitch " + std::to_string(ys) +
                     " at_end " + std::to_string(pl.at_end) + " offsets " +
                     std::to_string(pl.src_offset) + "," + std::to_string(pl.dst_offset));
        const auto bytes = fixture_bytes(static_cast<std::size_t>(2 * w * h),
                                         static_cast<std::uint32_t>(w * 31 + h));
        Frame src(bytes, w, h, {pl.at_end, pl.src_offset});
        Target y(w, h, ys, {pl.at_end, pl.dst_offset});
        for (int r = 0; r < h; ++r)
          for (int i = 0; i < w; ++i) y.set(r, i, bytes[r * 2 * w + 2 * i + 1]);

        fc::unpack_luma_image(rows_, y.data(), ys, src.data(), w, h);
        ASSERT_TRUE(y.as_wanted());
      }
}

TEST_P(UnpackRows, ColourMatchesThePairRule) {
  for (int w : cspace_test::row_widths()) {
    if (w % 2 != 0) continue;
    for (const Shape &sh : kShapes)
      for (const Places &pl : kPlaces) {
        const int h = sh.height, pairs = w / 2, ys = w + sh.y_pad, cs = pairs + sh.c_pad;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " pitches " +
                     std::to_string(ys) + "," + std::to_string(cs) + " at_end " +
                     std::to_string(pl.at_end));
        const auto bytes = fixture_bytes(static_cast<std::size_t>(2 * w * h),
                                         static_cast<std::uint32_t>(w * 17 + h));
        Frame src(bytes, w, h, {pl.at_end, pl.src_offset});
        Target y(w, h, ys, {pl.at_end, pl.dst_offset});
        Target cb(pairs, h, cs, {pl.at_end, pl.dst_offset + 1});
        Target cr(pairs, h, cs, {pl.at_end, pl.src_offset});
        for (int r = 0; r < h; ++r)
          for (int k = 0; k < pairs; ++k) {
            const std::uint8_t *g = bytes.data() + r * 2 * w + 4 * k;
            cb.set(r, k, g[0]);
            y.set(r, 2 * k, g[1]);
            cr.set(r, k, g[2]);
            y.set(r, 2 * k + 1, g[3]);
          }

        fc::unpack_colour_image(rows_, y.data(), ys, cb.data(), cr.data(), cs, src.data(), w, h);
        ASSERT_TRUE(y.as_wanted()) << "luma";
        ASSERT_TRUE(cb.as_wanted()) << "Cb";
        ASSERT_TRUE(cr.as_wanted()) << "Cr";
      }
  }
}

// Frames much wider than a vector block, at the sizes the camera delivers,
// against the reference rows.
TEST_P(UnpackRows, WideFramesMatchTheReference) {
  for (int w : {640, 1918, 1920}) {
    const int h = 3, ys = (w + 15) / 16 * 16, cs = (w / 2 + 15) / 16 * 16;
    const auto src =
        fixture_bytes(static_cast<std::size_t>(2 * w * h), static_cast<std::uint32_t>(w));
    std::vector<std::uint8_t> y(static_cast<std::size_t>(ys) * h, kGuard),
        cb(static_cast<std::size_t>(cs) * h, kGuard), cr = cb;
    std::vector<std::uint8_t> ey = y, ecb = cb, ecr = cr;
    fc::unpack_luma_image(rows_, y.data(), ys, src.data(), w, h);
    fc::unpack_luma_image(ref_, ey.data(), ys, src.data(), w, h);
    EXPECT_EQ(y, ey) << "luma " << w;
    fc::unpack_colour_image(rows_, y.data(), ys, cb.data(), cr.data(), cs, src.data(), w, h);
    fc::unpack_colour_image(ref_, ey.data(), ys, ecb.data(), ecr.data(), cs, src.data(), w, h);
    EXPECT_EQ(y, ey) << "colour luma " << w;
    EXPECT_EQ(cb, ecb) << "Cb " << w;
    EXPECT_EQ(cr, ecr) << "Cr " << w;
  }
}

TEST_P(UnpackRows, NothingWrittenForEmptySizes) {
  for (auto [w, h] : {std::pair{0, 2}, {-4, 2}, {4, 0}, {4, -1}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Frame src(fixture_bytes(8, 1), 4, 1, {});
    Target y(16, 1, 16, {}), cb(8, 1, 8, {}), cr(8, 1, 8, {});
    fc::unpack_luma_image(rows_, y.data(), 8, src.data(), w, h);
    fc::unpack_colour_image(rows_, y.data(), 8, cb.data(), cr.data(), 4, src.data(), w, h);
    EXPECT_TRUE(y.as_wanted());
    EXPECT_TRUE(cb.as_wanted());
    EXPECT_TRUE(cr.as_wanted());
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, UnpackRows, testing::ValuesIn(framefeed::simd::kAllVariants),
                         cspace_test::variant_name);
