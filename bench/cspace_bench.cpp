// Colour-space converters at 640x480 and 1920x1080, with libyuv's
// full-range (J) conversions beside them as a baseline when it is available.
// libyuv works on interleaved ARGB where these work on planar RGB, and its
// RGB -> YCbCr baseline subsamples chroma (ARGBToJ420); the numbers compare
// cost per pixel, not identical output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "framefeed/cspace.h"

#ifdef FRAMEFEED_BENCH_LIBYUV
#include <libyuv.h>
#endif

namespace {

// Three planes of random samples, width x height each, rows packed.
struct Planes {
  int32_t width, height;
  std::vector<uint8_t> p[3];

  Planes(int32_t w, int32_t h, int32_t cw, int32_t ch) : width(w), height(h) {
    std::mt19937 rng(42);
    for (int i = 0; i < 3; ++i) {
      p[i].resize(static_cast<size_t>(i == 0 ? w : cw) * (i == 0 ? h : ch));
      for (uint8_t &v : p[i]) v = static_cast<uint8_t>(rng());
    }
  }
};

using Converter = int (*)(uint8_t *, int32_t, uint8_t *, int32_t, uint8_t *, int32_t,
                          const uint8_t *, int32_t, const uint8_t *, int32_t, const uint8_t *,
                          int32_t, int32_t, int32_t);

// Source chroma planes are (width / cx) x (height / cy).
void run_framefeed(benchmark::State &state, Converter fn, int cx, int cy) {
  const int32_t w = static_cast<int32_t>(state.range(0));
  const int32_t h = static_cast<int32_t>(state.range(1));
  Planes src(w, h, w / cx, h / cy);
  Planes dst(w, h, w, h);
  for (auto _ : state) {
    const int rc = fn(dst.p[0].data(), w, dst.p[1].data(), w, dst.p[2].data(), w, src.p[0].data(),
                      w, src.p[1].data(), w / cx, src.p[2].data(), w / cx, w, h);
    if (rc != 0) state.SkipWithError("conversion refused");
    benchmark::DoNotOptimize(dst.p[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

void BM_RgbToYcbcr444(benchmark::State &state) {
  run_framefeed(state, cspace_rgb_to_ycbcr_u8, 1, 1);
}
void BM_Ycbcr444ToRgb(benchmark::State &state) {
  run_framefeed(state, cspace_ycbcr_to_rgb_u8, 1, 1);
}
void BM_Ycbcr422ToRgb(benchmark::State &state) {
  run_framefeed(state, cspace_ycbcr422_to_rgb_u8, 2, 1);
}
void BM_Ycbcr420ToRgb(benchmark::State &state) {
  run_framefeed(state, cspace_ycbcr420_to_rgb_u8, 2, 2);
}

#define FRAMEFEED_SIZES ->Args({640, 480})->Args({1920, 1080})->ArgNames({"w", "h"})

BENCHMARK(BM_RgbToYcbcr444) FRAMEFEED_SIZES;
BENCHMARK(BM_Ycbcr444ToRgb) FRAMEFEED_SIZES;
BENCHMARK(BM_Ycbcr422ToRgb) FRAMEFEED_SIZES;
BENCHMARK(BM_Ycbcr420ToRgb) FRAMEFEED_SIZES;

#ifdef FRAMEFEED_BENCH_LIBYUV
using YuvToArgb = int (*)(const uint8_t *, int, const uint8_t *, int, const uint8_t *, int,
                          uint8_t *, int, int, int);

void run_libyuv_to_argb(benchmark::State &state, YuvToArgb fn, int cx, int cy) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  Planes src(w, h, w / cx, h / cy);
  std::vector<uint8_t> argb(static_cast<size_t>(w) * h * 4);
  for (auto _ : state) {
    fn(src.p[0].data(), w, src.p[1].data(), w / cx, src.p[2].data(), w / cx, argb.data(), w * 4, w,
       h);
    benchmark::DoNotOptimize(argb.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

void BM_libyuv_J444ToARGB(benchmark::State &state) {
  run_libyuv_to_argb(state, libyuv::J444ToARGB, 1, 1);
}
void BM_libyuv_J422ToARGB(benchmark::State &state) {
  run_libyuv_to_argb(state, libyuv::J422ToARGB, 2, 1);
}
void BM_libyuv_J420ToARGB(benchmark::State &state) {
  run_libyuv_to_argb(state, libyuv::J420ToARGB, 2, 2);
}

void BM_libyuv_ARGBToJ420(benchmark::State &state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  std::vector<uint8_t> argb(static_cast<size_t>(w) * h * 4);
  std::mt19937 rng(42);
  for (uint8_t &v : argb) v = static_cast<uint8_t>(rng());
  Planes dst(w, h, w / 2, h / 2);
  for (auto _ : state) {
    libyuv::ARGBToJ420(argb.data(), w * 4, dst.p[0].data(), w, dst.p[1].data(), w / 2,
                       dst.p[2].data(), w / 2, w, h);
    benchmark::DoNotOptimize(dst.p[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

BENCHMARK(BM_libyuv_ARGBToJ420) FRAMEFEED_SIZES;
BENCHMARK(BM_libyuv_J444ToARGB) FRAMEFEED_SIZES;
BENCHMARK(BM_libyuv_J422ToARGB) FRAMEFEED_SIZES;
BENCHMARK(BM_libyuv_J420ToARGB) FRAMEFEED_SIZES;
#endif

}  // namespace
