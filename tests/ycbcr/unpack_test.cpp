// Unpacking of interleaved 4:2:2 frames on small buffers: the plain path
// (the reference rows) against the byte rule, at aligned and unaligned
// source addresses,
// with guard bytes after every row's samples; and the image functions of
// every instruction-set variant this processor runs, on planes that sit
// against inaccessible pages.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "loader_internals.h"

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

// The plain image functions: the reference rows.
const yc::UnpackImage &plain() { return *yc::unpack_for(framefeed::simd::Variant::scalar); }

void luma(const uint8_t *src, int32_t w, int32_t h, uint8_t *y, int32_t ys) {
  plain().luma(src, w, h, y, ys);
}
void colour(const uint8_t *src, int32_t w, int32_t h, uint8_t *y, int32_t ys, uint8_t *cb,
            uint8_t *cr, int32_t cs) {
  plain().colour(src, w, h, y, ys, cb, cr, cs);
}

}  // namespace

TEST(YcbcrUnpack, FourByOneFrame) {
  const std::vector<uint8_t> src = {10, 20, 30, 40, 50, 60, 70, 80};
  std::vector<uint8_t> y(16, kGuard), cb(8, kGuard), cr(8, kGuard);

  luma(src.data(), 4, 1, y.data(), 16);
  EXPECT_EQ(std::vector<uint8_t>(y.begin(), y.begin() + 5),
            (std::vector<uint8_t>{20, 40, 60, 80, kGuard}));

  std::fill(y.begin(), y.end(), kGuard);
  colour(src.data(), 4, 1, y.data(), 16, cb.data(), cr.data(), 8);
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
  std::vector<uint8_t> y(2 * 16, kGuard);
  luma(src.data(), 6, 2, y.data(), 16);
  EXPECT_EQ(std::vector<uint8_t>(y.begin() + 16, y.begin() + 23),
            (std::vector<uint8_t>{13, 15, 17, 19, 21, 23, kGuard}));
  EXPECT_EQ(std::vector<uint8_t>(y.begin(), y.begin() + 7),
            (std::vector<uint8_t>{1, 3, 5, 7, 9, 11, kGuard}));
}

// The plain luma gives the byte rule's output at every address and writes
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
      std::vector<uint8_t> y(static_cast<size_t>(stride) * height, kGuard);
      luma(src.data, w, height, y.data(), stride);
      EXPECT_EQ(y, expected) << "width " << w << " misalign " << misalign;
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
      colour(src.data, w, height, y.data(), y_stride, cb.data(), cr.data(), c_stride);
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
    luma(src, w, h, y.data(), 8);
    colour(src, w, h, y.data(), 8, cb.data(), cr.data(), 4);
    EXPECT_EQ(y, std::vector<uint8_t>(16, kGuard)) << w << "x" << h;
    EXPECT_EQ(cb, std::vector<uint8_t>(8, kGuard)) << w << "x" << h;
    EXPECT_EQ(cr, std::vector<uint8_t>(8, kGuard)) << w << "x" << h;
  }
}

namespace {

namespace simd = framefeed::simd;

// One page of plane memory between two inaccessible pages: a read or write
// just outside the page faults. place() puts a plane of n bytes either
// against the page's end or at an offset from its start; the rest of the
// page holds guard bytes, so a stray write inside the page shows too.
class GuardedPage {
 public:
  GuardedPage() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void *m = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<uint8_t *>(m);
    if (mprotect(base_, page_, PROT_NONE) != 0 ||
        mprotect(data(), page_, PROT_READ | PROT_WRITE) != 0 ||
        mprotect(data() + page_, page_, PROT_NONE) != 0) {
      munmap(base_, 3 * page_);
      base_ = nullptr;
    }
  }
  ~GuardedPage() {
    if (base_) munmap(base_, 3 * page_);
  }
  GuardedPage(const GuardedPage &) = delete;
  GuardedPage &operator=(const GuardedPage &) = delete;

  bool ok() const { return base_ != nullptr; }
  uint8_t *data() const { return base_ + page_; }
  size_t size() const { return page_; }

  // at_end: the plane's last byte is the page's last; otherwise it starts
  // `offset` bytes into the page.
  uint8_t *place(size_t n, bool at_end, size_t offset) {
    std::memset(data(), kGuard, page_);
    return at_end ? data() + page_ - n : data() + offset;
  }
  // The page as it must look: guard bytes, and `plane` at p.
  std::vector<uint8_t> expected(const uint8_t *p, const std::vector<uint8_t> &plane) const {
    std::vector<uint8_t> page(page_, kGuard);
    std::copy(plane.begin(), plane.end(), page.begin() + (p - data()));
    return page;
  }
  std::vector<uint8_t> contents() const { return std::vector<uint8_t>(data(), data() + page_); }

 private:
  size_t page_;
  uint8_t *base_ = nullptr;
};

// Widths 1 to 70 reach every block size and remainder of the vector rows
// (8, 16, 32 and 64 samples); each height goes with a plane pitch, tight or
// larger than the row, and each placement puts the planes against the page
// after them (stray reads and writes past the end fault) or at an offset
// from the page before (reads before the start fault; odd offsets give
// unaligned planes).
struct Shape {
  int height, y_pad, c_pad;
};
constexpr Shape kShapes[] = {{1, 0, 0}, {2, 5, 3}, {3, 0, 0}, {4, 16, 9}};
struct Placement {
  bool at_end;
  size_t src_offset, dst_offset;
};
constexpr Placement kPlacements[] = {{true, 0, 0}, {false, 0, 0}, {false, 1, 3}, {false, 3, 1}};

// The variants that this process can run, each with its image functions.
// Every variant the processor runs must have them.
std::vector<std::pair<simd::Variant, const yc::UnpackImage *>> runnable_variants() {
  std::vector<std::pair<simd::Variant, const yc::UnpackImage *>> out;
  for (simd::Variant v :
       {simd::Variant::scalar, simd::Variant::sse2, simd::Variant::avx2, simd::Variant::neon}) {
    const yc::UnpackImage *fns = yc::unpack_for(v);
    EXPECT_EQ(fns != nullptr, simd::available(v)) << simd::name(v);
    if (fns) out.emplace_back(v, fns);
  }
  EXPECT_EQ(yc::unpack_for(simd::Variant::refused), nullptr);
  std::string names;
  for (const auto &[v, fns] : out) names += std::string(names.empty() ? "" : " ") + simd::name(v);
  ::testing::Test::RecordProperty("variants", names);
  return out;
}

size_t plane_bytes(int stride, int rows, int row_bytes) {
  return static_cast<size_t>(stride) * (rows - 1) + static_cast<size_t>(row_bytes);
}

class UnpackVariants : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(src_.ok() && y_.ok() && cb_.ok() && cr_.ok())
        << "guarded pages: " << strerror(errno);
  }
  GuardedPage src_, y_, cb_, cr_;
};

}  // namespace

TEST_F(UnpackVariants, LumaMatchesTheByteRule) {
  for (const auto &[variant, fns] : runnable_variants()) {
    SCOPED_TRACE(simd::name(variant));
    for (int w = 1; w <= 70; ++w)
      for (const Shape &sh : kShapes)
        for (const Placement &pl : kPlacements) {
          const int h = sh.height, ys = w + sh.y_pad;
          const auto bytes =
              fixture_bytes(static_cast<size_t>(2 * w * h), static_cast<uint32_t>(w * 31 + h));
          uint8_t *src = src_.place(bytes.size(), pl.at_end, pl.src_offset);
          std::copy(bytes.begin(), bytes.end(), src);
          uint8_t *y = y_.place(plane_bytes(ys, h, w), pl.at_end, pl.dst_offset);
          auto expected = reference_luma(src, w, h, ys);
          expected.resize(plane_bytes(ys, h, w));

          fns->luma(src, w, h, y, ys);
          ASSERT_EQ(y_.contents(), y_.expected(y, expected))
              << w << "x" << h << " pitch " << ys << " at_end " << pl.at_end << " offsets "
              << pl.src_offset << "," << pl.dst_offset;
          ASSERT_EQ(src_.contents(), src_.expected(src, bytes)) << "the source was written";
        }
  }
}

TEST_F(UnpackVariants, ColourMatchesThePairRule) {
  for (const auto &[variant, fns] : runnable_variants()) {
    SCOPED_TRACE(simd::name(variant));
    for (int w = 2; w <= 70; w += 2)
      for (const Shape &sh : kShapes)
        for (const Placement &pl : kPlacements) {
          const int h = sh.height, pairs = w / 2, ys = w + sh.y_pad, cs = pairs + sh.c_pad;
          const auto bytes =
              fixture_bytes(static_cast<size_t>(2 * w * h), static_cast<uint32_t>(w * 17 + h));
          uint8_t *src = src_.place(bytes.size(), pl.at_end, pl.src_offset);
          std::copy(bytes.begin(), bytes.end(), src);
          const size_t y_n = plane_bytes(ys, h, w), c_n = plane_bytes(cs, h, pairs);
          uint8_t *y = y_.place(y_n, pl.at_end, pl.dst_offset);
          uint8_t *cb = cb_.place(c_n, pl.at_end, pl.dst_offset + 1);
          uint8_t *cr = cr_.place(c_n, pl.at_end, pl.src_offset);
          std::vector<uint8_t> ey(y_n, kGuard), ecb(c_n, kGuard), ecr(c_n, kGuard);
          for (int r = 0; r < h; ++r)
            for (int k = 0; k < pairs; ++k) {
              const uint8_t *g = bytes.data() + r * 2 * w + 4 * k;
              ecb[r * cs + k] = g[0];
              ey[r * ys + 2 * k] = g[1];
              ecr[r * cs + k] = g[2];
              ey[r * ys + 2 * k + 1] = g[3];
            }

          fns->colour(src, w, h, y, ys, cb, cr, cs);
          const std::string where = std::to_string(w) + "x" + std::to_string(h) + " pitches " +
                                    std::to_string(ys) + "," + std::to_string(cs) + " at_end " +
                                    std::to_string(pl.at_end);
          ASSERT_EQ(y_.contents(), y_.expected(y, ey)) << "luma " << where;
          ASSERT_EQ(cb_.contents(), cb_.expected(cb, ecb)) << "Cb " << where;
          ASSERT_EQ(cr_.contents(), cr_.expected(cr, ecr)) << "Cr " << where;
          ASSERT_EQ(src_.contents(), src_.expected(src, bytes)) << "the source was written";
        }
  }
}

// Frames much wider than a vector block, at the sizes the camera delivers,
// against the plain routines.
TEST_F(UnpackVariants, WideFramesMatchThePlainRoutines) {
  for (const auto &[variant, fns] : runnable_variants()) {
    SCOPED_TRACE(simd::name(variant));
    for (int w : {640, 1918, 1920}) {
      const int h = 3, ys = (w + 15) / 16 * 16, cs = (w / 2 + 15) / 16 * 16;
      const auto src = fixture_bytes(static_cast<size_t>(2 * w * h), static_cast<uint32_t>(w));
      std::vector<uint8_t> y(static_cast<size_t>(ys) * h, kGuard),
          cb(static_cast<size_t>(cs) * h, kGuard), cr = cb;
      std::vector<uint8_t> ey = y, ecb = cb, ecr = cr;
      fns->luma(src.data(), w, h, y.data(), ys);
      luma(src.data(), w, h, ey.data(), ys);
      EXPECT_EQ(y, ey) << "luma " << w;
      fns->colour(src.data(), w, h, y.data(), ys, cb.data(), cr.data(), cs);
      colour(src.data(), w, h, ey.data(), ys, ecb.data(), ecr.data(), cs);
      EXPECT_EQ(y, ey) << "colour luma " << w;
      EXPECT_EQ(cb, ecb) << "Cb " << w;
      EXPECT_EQ(cr, ecr) << "Cr " << w;
    }
  }
}

TEST_F(UnpackVariants, NothingWrittenForEmptySizes) {
  for (const auto &[variant, fns] : runnable_variants()) {
    for (auto [w, h] : {std::pair{0, 2}, {-4, 2}, {4, 0}, {4, -1}}) {
      uint8_t *src = src_.place(8, true, 0);
      uint8_t *y = y_.place(16, true, 0), *cb = cb_.place(8, true, 0), *cr = cr_.place(8, true, 0);
      fns->luma(src, w, h, y, 8);
      fns->colour(src, w, h, y, 8, cb, cr, 4);
      const std::vector<uint8_t> untouched(y_.size(), kGuard);
      EXPECT_EQ(y_.contents(), untouched) << simd::name(variant) << " " << w << "x" << h;
      EXPECT_EQ(cb_.contents(), untouched) << simd::name(variant) << " " << w << "x" << h;
      EXPECT_EQ(cr_.contents(), untouched) << simd::name(variant) << " " << w << "x" << h;
    }
  }
}
