// cspace_count CONVERTER [WIDTH HEIGHT]: one conversion of a WIDTH x HEIGHT
// image (default 1920x1080) of random samples between two marker calls,
// for counting the instructions of the conversion alone (see
// docs/vector-rows.md): the span from cspace_count_begin to cspace_count_end
// holds nothing but the public converter's call. The rows are those that
// FRAMEFEED_SIMD names, or the best this processor runs.
//
// CONVERTER: rgb_to_ycbcr, ycbcr_to_rgb, ycbcr422_to_rgb, ycbcr420_to_rgb
// (planar); ycbcr_to_P, ycbcr422_to_P, ycbcr420_to_P and P_to_ycbcr for a
// packing P of rgb24, bgr24, rgbx32, bgrx32 (packed).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framefeed/cspace.h"
#include "simd.h"

extern "C" {
__attribute__((noinline)) void cspace_count_begin() { __asm__ volatile(""); }
__attribute__((noinline)) void cspace_count_end() { __asm__ volatile(""); }
}

namespace {

using Converter = int (*)(std::uint8_t *, std::int32_t, std::uint8_t *, std::int32_t,
                          std::uint8_t *, std::int32_t, const std::uint8_t *, std::int32_t,
                          const std::uint8_t *, std::int32_t, const std::uint8_t *, std::int32_t,
                          std::int32_t, std::int32_t);

struct Entry {
  const char *name;
  Converter fn;
  int cx, cy;
};

const Entry kEntries[] = {{"rgb_to_ycbcr", cspace_rgb_to_ycbcr_u8, 1, 1},
                          {"ycbcr_to_rgb", cspace_ycbcr_to_rgb_u8, 1, 1},
                          {"ycbcr422_to_rgb", cspace_ycbcr422_to_rgb_u8, 2, 1},
                          {"ycbcr420_to_rgb", cspace_ycbcr420_to_rgb_u8, 2, 2}};

// The conversion run(w, h) between the markers, after a first small call
// that makes the choice of rows outside the span.
template <typename Run>
int count_span(const char *name, int w, int h, Run run) {
  if (run(2, 2) != 0) {
    std::fprintf(stderr, "cspace_count: conversion refused\n");
    return 1;
  }
  cspace_count_begin();
  const int rc = run(w, h);
  cspace_count_end();
  std::printf("%s %dx%d (%ld pixels), %s rows: %s\n", name, w, h, static_cast<long>(w) * h,
              framefeed::simd::name(framefeed::simd::selected()), rc == 0 ? "done" : "refused");
  return rc == 0 ? 0 : 1;
}

using PackedFrom = int (*)(std::uint8_t *, std::int32_t, int, const std::uint8_t *, std::int32_t,
                           const std::uint8_t *, std::int32_t, const std::uint8_t *, std::int32_t,
                           std::int32_t, std::int32_t);

const char *const kPackings[] = {"rgb24", "bgr24", "rgbx32", "bgrx32"};

// A packed conversion by name: kind 0..2 from YCbCr (4:4:4, 4:2:2, 4:2:0),
// 3 to YCbCr 4:4:4; false when the name is none.
bool packed_entry(const char *name, int &kind, int &packing) {
  const char *const from[] = {"ycbcr_to_", "ycbcr422_to_", "ycbcr420_to_"};
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 3; ++k) {
      if (name == std::string(from[k]) + kPackings[p]) {
        kind = k;
        packing = p;
        return true;
      }
    }
    if (name == std::string(kPackings[p]) + "_to_ycbcr") {
      kind = 3;
      packing = p;
      return true;
    }
  }
  return false;
}

int count_packed(const char *name, int kind, int packing, int w, int h) {
  const int cx = kind == 0 || kind == 3 ? 1 : 2;
  const int bytes = packing >= 2 ? 4 : 3;
  std::mt19937 rng(1);
  std::vector<std::uint8_t> planes[3], packed(static_cast<std::size_t>(bytes) * w * h);
  for (int i = 0; i < 3; ++i) planes[i].resize(static_cast<std::size_t>(w) * h);
  for (auto *v : {&planes[0], &planes[1], &planes[2], &packed}) {
    for (std::uint8_t &b : *v) b = static_cast<std::uint8_t>(rng());
  }
  const PackedFrom from[] = {cspace_ycbcr_to_packed_u8, cspace_ycbcr422_to_packed_u8,
                             cspace_ycbcr420_to_packed_u8};
  auto run = [&](int width, int height) {
    if (kind == 3) {
      return cspace_packed_to_ycbcr_u8(planes[0].data(), width, planes[1].data(), width,
                                       planes[2].data(), width, packed.data(), bytes * width,
                                       packing, width, height);
    }
    return from[kind](packed.data(), bytes * width, packing, planes[0].data(), width,
                      planes[1].data(), width / cx, planes[2].data(), width / cx, width, height);
  };
  return count_span(name, w, h, run);
}

}  // namespace

int main(int argc, char **argv) {
  const Entry *e = nullptr;
  int kind = 0, packing = 0;
  for (const Entry &c : kEntries) {
    if (argc > 1 && std::strcmp(argv[1], c.name) == 0) e = &c;
  }
  const bool packed = argc > 1 && packed_entry(argv[1], kind, packing);
  if (packed && (argc == 2 || argc == 4)) {
    const int w = argc == 4 ? std::atoi(argv[2]) : 1920;
    const int h = argc == 4 ? std::atoi(argv[3]) : 1080;
    if (w < 2 || h < 2 || w > 16384 || h > 16384 || w % 2 != 0 || h % 2 != 0) {
      std::fprintf(stderr, "cspace_count: size out of range\n");
      return 2;
    }
    return count_packed(argv[1], kind, packing, w, h);
  }
  if (e == nullptr || (argc != 2 && argc != 4)) {
    std::fprintf(stderr,
                 "usage: cspace_count rgb_to_ycbcr|ycbcr_to_rgb|ycbcr422_to_rgb|ycbcr420_to_rgb "
                 "[WIDTH HEIGHT]\n"
                 "       cspace_count ycbcr_to_P|ycbcr422_to_P|ycbcr420_to_P|P_to_ycbcr "
                 "[WIDTH HEIGHT]\n"
                 "       (P: rgb24, bgr24, rgbx32, bgrx32)\n");
    return 2;
  }
  const int w = argc == 4 ? std::atoi(argv[2]) : 1920;
  const int h = argc == 4 ? std::atoi(argv[3]) : 1080;
  if (w < 2 || h < 2 || w > 16384 || h > 16384) {
    std::fprintf(stderr, "cspace_count: size out of range\n");
    return 2;
  }
  const int cw = w / e->cx, ch = h / e->cy;
  std::mt19937 rng(1);
  std::vector<std::uint8_t> src[3], dst[3];
  for (int i = 0; i < 3; ++i) {
    src[i].resize(static_cast<std::size_t>(i == 0 ? w * h : cw * ch));
    for (std::uint8_t &v : src[i]) v = static_cast<std::uint8_t>(rng());
    dst[i].resize(static_cast<std::size_t>(w) * h);
  }
  auto run = [&](int width, int height) {
    return e->fn(dst[0].data(), width, dst[1].data(), width, dst[2].data(), width, src[0].data(),
                 width, src[1].data(), width / e->cx, src[2].data(), width / e->cx, width, height);
  };
  return count_span(e->name, w, h, run);
}
