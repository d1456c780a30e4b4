// The whole frame path, one ldr_load and its releases per iteration, on the
// virtual camera delivering each frame at once. The time includes the
// virtual camera's own work (a still scene scaled into the frame buffer), so
// compare the rows with each other: copy against pass-through on the VCA
// channel, luma against colour on the encoder, not against a real driver.
// A pass-through row also pays for the fresh shared mapping that the virtual
// camera makes for every added buffer (a driver hands out memory it already
// holds).
//
// Beside the encoder rows: libyuv's UYVYToY and UYVYToI422 on a frame of the
// same size (the encoder's byte order is U Y V Y) and a memcpy of the
// frame's bytes, about what the virtual camera spends writing each frame.
// The counter x_libyuv of an encoder row is its time per frame over
// libyuv's for the same planes, measured in the same process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#if FRAMEFEED_BENCH_LIBYUV
#include <libyuv.h>
#endif

#include <framefeed/loader.h>

#include "logger.h"
#include "vcam.h"

namespace {

// One flat grey frame at the largest size benchmarked: the virtual camera
// copies it verbatim, so scene rendering costs the same in every row.
void still_scene() {
  static const std::vector<unsigned char> grey(1920 * 1080 * 2, 0x80);
  vcam_set_scene_bytes(grey.data(), grey.size());
}

int align16(int n) { return (n + 15) & ~15; }

// A frame of the size and its planes, as the loader's rows produce them.
struct Frame {
  int w, h;
  std::vector<unsigned char> src, y, cb, cr;
  Frame(int w_, int h_)
      : w(w_),
        h(h_),
        src(2 * static_cast<size_t>(w) * h, 0x80),
        y(static_cast<size_t>(align16(w)) * h),
        cb(static_cast<size_t>(align16(w / 2)) * h),
        cr(cb.size()) {}
  void luma() {
#if FRAMEFEED_BENCH_LIBYUV
    libyuv::UYVYToY(src.data(), 2 * w, y.data(), align16(w), w, h);
#endif
  }
  void colour() {
#if FRAMEFEED_BENCH_LIBYUV
    libyuv::UYVYToI422(src.data(), 2 * w, y.data(), align16(w), cb.data(), align16(w / 2),
                       cr.data(), align16(w / 2), w, h);
#endif
  }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// libyuv's seconds per frame for the planes of a load, measured once per
// size over about a quarter of a second; 0 without libyuv.
double libyuv_per_frame(int w, int h, bool colour) {
#if FRAMEFEED_BENCH_LIBYUV
  static std::map<std::pair<std::pair<int, int>, bool>, double> cache;
  const auto key = std::make_pair(std::make_pair(w, h), colour);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  Frame f(w, h);
  for (int i = 0; i < 3; ++i) colour ? f.colour() : f.luma();
  long n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  double t = 0;
  do {
    colour ? f.colour() : f.luma();
    benchmark::ClobberMemory();
    ++n;
  } while ((t = seconds_since(t0)) < 0.25);
  return cache[key] = t / static_cast<double>(n);
#else
  (void)w, (void)h, (void)colour;
  return 0;
#endif
}

void frames(benchmark::State &state, const char *device, const char *modifier, unsigned colour) {
  vcam_reset();
  vcam_set_rate(0);
  logger_level = -2;  // requests at the sensor size warn once per loader
  still_scene();
  ldr_init();
  const std::string res =
      std::to_string(state.range(0)) + "x" + std::to_string(state.range(1)) + modifier;
  ldr_loader *loader = ldr_create(device, res.c_str(), colour);
  if (!loader) {
    state.SkipWithError("ldr_create refused the size");
    ldr_terminate();
    return;
  }
  const bool ycbcr = std::strncmp(device, "/dev/ycbcr", 10) == 0;
  const double libyuv = ycbcr ? libyuv_per_frame(static_cast<int>(state.range(0)),
                                                 static_cast<int>(state.range(1)), colour != 0)
                              : 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ldr_image image{};
    vcam_events_clear();  // the event log is bounded; keep it from filling
    if (!ldr_load(loader, &image)) {
      state.SkipWithError("ldr_load failed");
      break;
    }
    benchmark::DoNotOptimize(image.data[0]);
    for (int plane = 0; plane < 3; ++plane)
      if (image.data[plane]) ldr_image_release(loader, image.data[plane]);
  }
  if (libyuv > 0 && state.iterations() > 0)
    state.counters["x_libyuv"] =
        seconds_since(t0) / static_cast<double>(state.iterations()) / libyuv;
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
  ldr_delete(loader);
  ldr_terminate();
  vcam_set_scene_bytes(nullptr, 0);
}

// The baselines beside the encoder rows.
void baseline(benchmark::State &state, int which) {
  Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<unsigned char> copy(f.src.size());
  for (auto _ : state) {
    if (which == 0) f.luma();
    if (which == 1) f.colour();
    if (which == 2) std::memcpy(copy.data(), f.src.data(), copy.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

void vca_sizes(benchmark::internal::Benchmark *b) { b->Args({640, 480})->Args({1280, 960}); }
void ycbcr_sizes(benchmark::internal::Benchmark *b) { b->Args({640, 480})->Args({1920, 1080}); }

}  // namespace

BENCHMARK_CAPTURE(frames, vca_copy, "/dev/vca", "", 0u)->Apply(vca_sizes);
BENCHMARK_CAPTURE(frames, vca_pass_through, "/dev/vca", "@", 0u)->Apply(vca_sizes);
BENCHMARK_CAPTURE(frames, ycbcr_luma, "/dev/ycbcr", "", 0u)->Apply(ycbcr_sizes);
BENCHMARK_CAPTURE(frames, ycbcr_colour, "/dev/ycbcr", "", 1u)->Apply(ycbcr_sizes);
#if FRAMEFEED_BENCH_LIBYUV
BENCHMARK_CAPTURE(baseline, libyuv_UYVYToY, 0)->Apply(ycbcr_sizes);
BENCHMARK_CAPTURE(baseline, libyuv_UYVYToI422, 1)->Apply(ycbcr_sizes);
#endif
BENCHMARK_CAPTURE(baseline, memcpy_frame, 2)->Apply(ycbcr_sizes);
