// The packed conversions: every variant this processor runs (the plain rows
// included) against the planar reference rows over all 2^24 inputs of both
// 4:4:4 directions in every packing; whole images of every width from 1 to
// 70 (and 126) against the planar converters, on planes that end at an inaccessible
// page; the luma written over its packed source; and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cspace_rows.h"
#include "framefeed/cspace.h"
#include "rows_fixture.h"

namespace {

namespace fc = framefeed::cspace;
using cspace_test::GuardedPlane;
using framefeed::simd::Variant;

const char *const kPackingNames[] = {"RGB24", "BGR24", "RGBX32", "BGRX32"};

// R, G, B planes of n pixels -> packing p, as the header describes it.
void interleave(int p, const std::uint8_t *r, const std::uint8_t *g, const std::uint8_t *b,
                std::uint8_t *out, int n) {
  const int bytes = p >= 2 ? 4 : 3;
  const bool bgr = p % 2 == 1;
  for (int i = 0; i < n; ++i, out += bytes) {
    out[0] = bgr ? b[i] : r[i];
    out[1] = g[i];
    out[2] = bgr ? r[i] : b[i];
    if (bytes == 4) out[3] = 255;
  }
}

// Index of the first differing byte, or -1.
long first_difference(const std::uint8_t *a, const std::uint8_t *b, std::size_t n) {
  if (std::memcmp(a, b, n) == 0) return -1;
  for (std::size_t i = 0;; ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
}

class PackedRows : public cspace_test::VariantRowsTest {};

// One row of 65536 pixels per value of the first sample, as for the planar
// rows. The planar reference row's bytes, packed by the test, are what every
// packing must give; a packed source carries junk in its fourth bytes.
TEST_P(PackedRows, AllInputsMatchThePlanarRule) {
  constexpr int kN = 65536;
  std::vector<std::uint8_t> a(kN), b(kN), c(kN), plane(3 * kN), got_plane(3 * kN);
  std::vector<std::uint8_t> want(4 * kN), got(4 * kN), src(4 * kN);
  for (int i = 0; i < kN; ++i) {
    b[i] = static_cast<std::uint8_t>(i >> 8);
    c[i] = static_cast<std::uint8_t>(i);
  }
  std::uint8_t *p0 = plane.data(), *p1 = p0 + kN, *p2 = p1 + kN;
  std::uint8_t *g0 = got_plane.data(), *g1 = g0 + kN, *g2 = g1 + kN;
  for (int first = 0; first < 256; ++first) {
    std::memset(a.data(), first, kN);
    ref_->ycbcr_to_rgb(a.data(), b.data(), c.data(), p0, p1, p2, kN);
    for (int p = 0; p < fc::kPackings; ++p) {
      const std::size_t bytes = static_cast<std::size_t>(fc::packed_bytes(p)) * kN;
      interleave(p, p0, p1, p2, want.data(), kN);
      rows_->ycbcr_to_packed[p](a.data(), b.data(), c.data(), got.data(), kN);
      const long at = first_difference(got.data(), want.data(), bytes);
      ASSERT_EQ(at, -1) << kPackingNames[p] << " from YCbCr (" << first << ", "
                        << (at / fc::packed_bytes(p) >> 8) << ", "
                        << (at / fc::packed_bytes(p) & 255) << "), byte "
                        << at % fc::packed_bytes(p);
    }
    ref_->rgb_to_ycbcr(a.data(), b.data(), c.data(), p0, p1, p2, kN);
    for (int p = 0; p < fc::kPackings; ++p) {
      interleave(p, a.data(), b.data(), c.data(), src.data(), kN);
      if (fc::packed_bytes(p) == 4) {
        for (int i = 0; i < kN; ++i) src[4 * i + 3] = static_cast<std::uint8_t>(i * 7 + first);
      }
      rows_->packed_to_ycbcr[p](src.data(), g0, g1, g2, kN);
      const long at = first_difference(got_plane.data(), plane.data(), 3 * kN);
      ASSERT_EQ(at, -1) << "YCbCr plane " << at / kN << " from " << kPackingNames[p] << " RGB ("
                        << first << ", " << (at % kN >> 8) << ", " << (at % kN & 255) << ")";
    }
  }
}

enum class Conv { to_packed, to_packed422, to_packed420, from_packed };

struct ConvCase {
  const char *name;
  Conv conv;
  int cx, cy;  // chroma subsampling
};

const ConvCase kConvs[] = {{"ycbcr_to_packed", Conv::to_packed, 1, 1},
                           {"ycbcr422_to_packed", Conv::to_packed422, 2, 1},
                           {"ycbcr420_to_packed", Conv::to_packed420, 2, 2},
                           {"packed_to_ycbcr", Conv::from_packed, 1, 1}};

// The planar converters' result for the same planes, packed by the test.
void planar_then_packed(const ConvCase &cc, int p, GuardedPlane *const planes[3],
                        GuardedPlane *packed, int w, int h) {
  const fc::RowSet *ref = fc::rows_for(Variant::scalar);
  std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(w) * h);
  std::uint8_t *o[3] = {out.data(), out.data() + w * h, out.data() + 2 * w * h};
  int rc = -1;
  if (cc.conv == Conv::from_packed) {
    // Unpack the source by hand, convert planar, store into the planes.
    std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(w) * h);
    const int n = fc::packed_bytes(p);
    for (int row = 0; row < h; ++row) {
      const std::uint8_t *s = packed->data() + row * packed->stride();
      for (int x = 0; x < w; ++x) {
        rgb[row * w + x] = s[n * x + fc::packed_r(p)];
        rgb[w * h + row * w + x] = s[n * x + 1];
        rgb[2 * w * h + row * w + x] = s[n * x + fc::packed_b(p)];
      }
    }
    rc = fc::rgb_to_ycbcr_image(ref, planes[0]->data(), planes[0]->stride(), planes[1]->data(),
                                planes[1]->stride(), planes[2]->data(), planes[2]->stride(),
                                rgb.data(), w, rgb.data() + w * h, w, rgb.data() + 2 * w * h, w, w,
                                h);
    ASSERT_EQ(rc, 0);
    return;
  }
  using Image = int (*)(const fc::RowSet *, std::uint8_t *, std::int32_t, std::uint8_t *,
                        std::int32_t, std::uint8_t *, std::int32_t, const std::uint8_t *,
                        std::int32_t, const std::uint8_t *, std::int32_t, const std::uint8_t *,
                        std::int32_t, std::int32_t, std::int32_t);
  const Image fn = cc.conv == Conv::to_packed      ? fc::ycbcr_to_rgb_image
                   : cc.conv == Conv::to_packed422 ? fc::ycbcr422_to_rgb_image
                                                   : fc::ycbcr420_to_rgb_image;
  rc = fn(ref, o[0], w, o[1], w, o[2], w, planes[0]->data(), planes[0]->stride(), planes[1]->data(),
          planes[1]->stride(), planes[2]->data(), planes[2]->stride(), w, h);
  ASSERT_EQ(rc, 0);
  for (int row = 0; row < h; ++row) {
    interleave(p, o[0] + row * w, o[1] + row * w, o[2] + row * w,
               packed->data() + row * packed->stride(), w);
  }
}

int convert(const fc::RowSet *rows, const ConvCase &cc, int p, GuardedPlane *const planes[3],
            GuardedPlane *packed, int w, int h) {
  std::uint8_t *const y = planes[0]->data(), *const cb = planes[1]->data(),
                      *const cr = planes[2]->data();
  const int ys = planes[0]->stride(), cbs = planes[1]->stride(), crs = planes[2]->stride();
  switch (cc.conv) {
    case Conv::to_packed:
      return fc::ycbcr_to_packed_image(rows, packed->data(), packed->stride(), p, y, ys, cb, cbs,
                                       cr, crs, w, h);
    case Conv::to_packed422:
      return fc::ycbcr422_to_packed_image(rows, packed->data(), packed->stride(), p, y, ys, cb, cbs,
                                          cr, crs, w, h);
    case Conv::to_packed420:
      return fc::ycbcr420_to_packed_image(rows, packed->data(), packed->stride(), p, y, ys, cb, cbs,
                                          cr, crs, w, h);
    case Conv::from_packed:
      return fc::packed_to_ycbcr_image(rows, y, ys, cb, cbs, cr, crs, packed->data(),
                                       packed->stride(), p, w, h);
  }
  return -1;
}

// Widths 1 to 70 and 126 (even where chroma is halved), heights 1 and 3 (2 for
// 4:2:0), rows packed or padded by odd amounts that differ per plane.
// Sources are read-only; the destinations' accessible bytes, padding and
// slack included, must equal the planar converters' result packed by the
// test, in every packing.
TEST_P(PackedRows, ImagesMatchThePlanarConvertersAtEveryWidth) {
  const int pads[][4] = {{0, 0, 0, 0}, {5, 1, 3, 7}};
  std::mt19937 rng(11);
  for (const ConvCase &cc : kConvs) {
    const bool from = cc.conv == Conv::from_packed;
    for (int p = 0; p < fc::kPackings; ++p) {
      const int n = fc::packed_bytes(p);
      for (int w : cspace_test::row_widths()) {
        if (cc.cx == 2 && w % 2 != 0) continue;
        for (int h : {1, 2, 3}) {
          if (cc.cy == 2 ? h != 2 : h == 2) continue;
          for (const auto &pad : pads) {
            SCOPED_TRACE(std::string(cc.name) + " " + kPackingNames[p] + " " + std::to_string(w) +
                         "x" + std::to_string(h) + (pad[0] ? " padded" : " packed"));
            std::vector<std::unique_ptr<GuardedPlane>> keep;
            auto plane = [&](int row_bytes, int rows, int stride) {
              keep.push_back(std::make_unique<GuardedPlane>(row_bytes, rows, stride));
              return keep.back().get();
            };
            GuardedPlane *got[3], *want[3], *src_planes[3];
            GuardedPlane *packed = plane(n * w, h, n * w + pad[0]);
            GuardedPlane *want_packed = plane(n * w, h, n * w + pad[0]);
            for (int i = 0; i < 3; ++i) {
              const int sw = i == 0 ? w : w / cc.cx, sh = i == 0 ? h : h / cc.cy;
              if (from) {
                got[i] = plane(sw, sh, sw + pad[1 + i]);
                want[i] = plane(sw, sh, sw + pad[1 + i]);
              } else {
                src_planes[i] = plane(sw, sh, sw + pad[1 + i]);
                src_planes[i]->fill(rng);
                src_planes[i]->read_only();
              }
            }
            if (from) {
              packed->fill(rng);
              packed->read_only();
              planar_then_packed(cc, p, want, packed, w, h);
              ASSERT_EQ(convert(rows_, cc, p, got, packed, w, h), 0);
              for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(got[i]->body(), want[i]->body()) << "plane " << i;
              }
            } else {
              planar_then_packed(cc, p, src_planes, want_packed, w, h);
              ASSERT_EQ(convert(rows_, cc, p, src_planes, packed, w, h), 0);
              ASSERT_EQ(packed->body(), want_packed->body());
            }
          }
        }
      }
    }
  }
}

// Packed to 4:4:4 may write the luma over its packed source: each block is
// read before its luma is written, and the luma of pixel x lands at or
// before the pixel's own first byte.
TEST_P(PackedRows, LumaOverItsPackedSource) {
  constexpr int kW = 126, kH = 3;  // every stage of a row, as row_widths()
  std::mt19937 rng(5);
  for (int p = 0; p < fc::kPackings; ++p) {
    const int stride = fc::packed_bytes(p) * kW + 3;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(stride) * kH);
    for (std::uint8_t &v : image) v = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> y(kW * kH), cb(kW * kH), cr(kW * kH), cb2(kW * kH), cr2(kW * kH);
    ASSERT_EQ(fc::packed_to_ycbcr_image(ref_, y.data(), kW, cb.data(), kW, cr.data(), kW,
                                        image.data(), stride, p, kW, kH),
              0);
    ASSERT_EQ(fc::packed_to_ycbcr_image(rows_, image.data(), stride, cb2.data(), kW, cr2.data(), kW,
                                        image.data(), stride, p, kW, kH),
              0);
    for (int row = 0; row < kH; ++row) {
      EXPECT_EQ(0, std::memcmp(image.data() + row * stride, y.data() + row * kW, kW))
          << kPackingNames[p] << " row " << row;
    }
    EXPECT_EQ(cb2, cb);
    EXPECT_EQ(cr2, cr);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, PackedRows, testing::ValuesIn(framefeed::simd::kAllVariants),
                         cspace_test::variant_name);

// ---- the public functions ----

// RGB (255, 0, 0) is YCbCr (76, 86, 255), which converts back to
// (254, 0, 2): the bytes of each packing, literally.
TEST(CspacePacked, BytesOfEachPacking) {
  const std::uint8_t y = 76, cb = 86, cr = 255;
  const std::uint8_t want[4][4] = {
      {254, 0, 2, 0}, {2, 0, 254, 0}, {254, 0, 2, 255}, {2, 0, 254, 255}};
  for (int p = 0; p < 4; ++p) {
    std::uint8_t out[4] = {};
    ASSERT_EQ(cspace_ycbcr_to_packed_u8(out, 4, p, &y, 1, &cb, 1, &cr, 1, 1, 1), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4),
              std::vector<std::uint8_t>(want[p], want[p] + 4))
        << kPackingNames[p];
    const std::uint8_t red[4][4] = {{255, 0, 0, 9}, {0, 0, 255, 9}, {255, 0, 0, 9}, {0, 0, 255, 9}};
    std::uint8_t ycc[3] = {};
    ASSERT_EQ(cspace_packed_to_ycbcr_u8(ycc, 1, ycc + 1, 1, ycc + 2, 1, red[p], 4, p, 1, 1), 0);
    EXPECT_EQ(ycc[0], 76) << kPackingNames[p];
    EXPECT_EQ(ycc[1], 86) << kPackingNames[p];
    EXPECT_EQ(ycc[2], 255) << kPackingNames[p];
  }
}

// Every refusal answers -1 and writes nothing; the bounds themselves are
// accepted.
TEST(CspacePacked, RefusalsWriteNothing) {
  constexpr int kW = 4, kH = 2;
  std::uint8_t y[kW * kH], cb[kW * kH], cr[kW * kH], packed[4 * kW * kH];
  std::memset(y, 100, sizeof y);
  std::memset(cb, 128, sizeof cb);
  std::memset(cr, 128, sizeof cr);
  struct Args {
    const char *what;
    std::uint8_t *dst;
    int dst_stride, packing;
    const std::uint8_t *y, *cb, *cr;
    int y_stride, c_stride, w, h;
  };
  // Strides for 4:2:0 chroma (w / 2); the 4:4:4 calls use w.
  const Args ok{"accepted", packed, 3 * kW, CSPACE_PACK_BGR24, y, cb, cr, kW, kW / 2, kW, kH};
  auto with = [&](const char *what, auto change) {
    Args a = ok;
    a.what = what;
    change(a);
    return a;
  };
  const Args bad[] = {
      with("null packed image", [](Args &a) { a.dst = nullptr; }),
      with("null luma", [](Args &a) { a.y = nullptr; }),
      with("null Cb", [](Args &a) { a.cb = nullptr; }),
      with("null Cr", [](Args &a) { a.cr = nullptr; }),
      with("width 0", [](Args &a) { a.w = 0; }),
      with("height 0", [](Args &a) { a.h = 0; }),
      with("negative width", [](Args &a) { a.w = -2; }),
      with("packed stride one short", [](Args &a) { a.dst_stride = 3 * kW - 1; }),
      with("luma stride one short", [](Args &a) { a.y_stride = kW - 1; }),
      with("packing -1", [](Args &a) { a.packing = -1; }),
      with("packing 4", [](Args &a) { a.packing = 4; }),
      with("RGBX32 in a BGR24 stride", [](Args &a) { a.packing = CSPACE_PACK_RGBX32; }),
  };
  auto all_calls = [&](const Args &a, bool subsampled_only) {
    std::vector<int> rc;
    rc.push_back(cspace_ycbcr422_to_packed_u8(a.dst, a.dst_stride, a.packing, a.y, a.y_stride, a.cb,
                                              a.c_stride, a.cr, a.c_stride, a.w, a.h));
    rc.push_back(cspace_ycbcr420_to_packed_u8(a.dst, a.dst_stride, a.packing, a.y, a.y_stride, a.cb,
                                              a.c_stride, a.cr, a.c_stride, a.w, a.h));
    if (!subsampled_only) {
      const int cs = a.c_stride * 2;  // 4:4:4 chroma rows are the luma's
      rc.push_back(cspace_ycbcr_to_packed_u8(a.dst, a.dst_stride, a.packing, a.y, a.y_stride, a.cb,
                                             cs, a.cr, cs, a.w, a.h));
      rc.push_back(cspace_packed_to_ycbcr_u8(
          const_cast<std::uint8_t *>(a.y), a.y_stride, const_cast<std::uint8_t *>(a.cb), cs,
          const_cast<std::uint8_t *>(a.cr), cs, a.dst, a.dst_stride, a.packing, a.w, a.h));
    }
    return rc;
  };
  for (const Args &a : bad) {
    std::memset(packed, 7, sizeof packed);
    for (int rc : all_calls(a, false)) EXPECT_EQ(rc, -1) << a.what;
    for (std::uint8_t v : packed) ASSERT_EQ(v, 7) << a.what;
    ASSERT_EQ(y[0], 100) << a.what;
  }
  // Subsampling: odd widths for 4:2:2 and 4:2:0, an odd height and a chroma
  // stride one short for 4:2:0 (4:2:2 takes both rows of the short stride).
  for (const Args &a :
       {with("odd width", [](Args &b) { b.w = 3; }),
        with("chroma stride one short", [](Args &b) { b.c_stride = kW / 2 - 1; })}) {
    std::memset(packed, 7, sizeof packed);
    for (int rc : all_calls(a, true)) EXPECT_EQ(rc, -1) << a.what;
    for (std::uint8_t v : packed) ASSERT_EQ(v, 7) << a.what;
  }
  EXPECT_EQ(cspace_ycbcr420_to_packed_u8(packed, 3 * kW, 1, y, kW, cb, kW / 2, cr, kW / 2, kW, 1),
            -1);
  EXPECT_EQ(cspace_ycbcr422_to_packed_u8(packed, 3 * kW, 1, y, kW, cb, kW / 2, cr, kW / 2, kW, 1),
            0);
  for (int rc : all_calls(ok, false)) EXPECT_EQ(rc, 0);
}

}  // namespace
