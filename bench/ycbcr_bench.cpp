// Unpacking of interleaved 4:2:2 encoder frames at 640x480 and 1920x1080:
// the three luma extraction variants and the colour unpack.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ldr_ycbcr_unpack.h"

namespace yc = framefeed::ycbcr;

namespace {

using LumaFn = void (*)(const uint8_t *, int32_t, int32_t, uint8_t *, int32_t);

constexpr int32_t align16(int32_t n) { return (n + 15) & ~15; }

// A source frame at a 4-byte aligned address (plus misalign), 2 bytes per
// pixel.
struct Frame {
  std::vector<uint32_t> words;
  const uint8_t *data;
  Frame(int32_t w, int32_t h, unsigned misalign) : words(static_cast<size_t>(w) * h / 2 + 2) {
    std::mt19937 rng(7);
    for (uint32_t &v : words) v = static_cast<uint32_t>(rng());
    data = reinterpret_cast<const uint8_t *>(words.data()) + misalign;
  }
};

void luma(benchmark::State &state, LumaFn fn, unsigned misalign) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  Frame src(w, h, misalign);
  const int32_t stride = align16(w);
  std::vector<uint8_t> y(static_cast<size_t>(stride) * h);
  for (auto _ : state) {
    fn(src.data, w, h, y.data(), stride);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

void colour(benchmark::State &state) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  Frame src(w, h, 0);
  const int32_t ys = align16(w), cs = align16(w / 2);
  std::vector<uint8_t> y(static_cast<size_t>(ys) * h), cb(static_cast<size_t>(cs) * h),
      cr(cb.size());
  for (auto _ : state) {
    yc::colour(src.data, w, h, y.data(), ys, cb.data(), cr.data(), cs);
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(cb.data());
    benchmark::DoNotOptimize(cr.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

void sizes(benchmark::internal::Benchmark *b) { b->Args({640, 480})->Args({1920, 1080}); }

}  // namespace

BENCHMARK_CAPTURE(luma, words16, yc::luma_words16, 0u)->Apply(sizes);
BENCHMARK_CAPTURE(luma, words4, yc::luma_words4, 0u)->Apply(sizes);
BENCHMARK_CAPTURE(luma, bytes, yc::luma_bytes, 0u)->Apply(sizes);
BENCHMARK_CAPTURE(luma, bytes_unaligned, yc::luma_bytes, 1u)->Apply(sizes);
BENCHMARK(colour)->Apply(sizes);
