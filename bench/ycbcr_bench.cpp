// Unpacking of interleaved 4:2:2 encoder frames at 640x480, 1920x1080 and
// 1918x1080 (a width that is no multiple of a vector block: the rows end in
// their tails).
//
//   luma/<variant>, colour/<variant>    the image functions alone, into
//                                       planes allocated once
//   load_luma/<v>, load_colour/<v>      what a capture does per frame: the
//                                       planes allocated, filled, given back
//   luma/scalar_unaligned               the reference rows from a source
//                                       1 byte off its alignment
//   libyuv/UYVYToY, libyuv/UYVYToI422   the nearest libyuv conversions (the
//                                       frame's byte order is U Y V Y)
//   memcpy                              a copy of the frame's bytes
//
// <variant> is every variant this processor runs, "scalar" (the reference
// rows) among them, or the one FRAMEFEED_SIMD names (bench_variants.h; a
// refused one's runs fail). Counters: x_libyuv is the time per frame over
// libyuv's for the same job (UYVYToY for luma, UYVYToI422 for colour), and
// x_memcpy over the copy of the frame's bytes, both measured in the same
// process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <qpix.h>

#include "bench_variants.h"
#include "cspace_rows.h"

#if FRAMEFEED_BENCH_LIBYUV
#include <libyuv.h>
#endif

namespace fc = framefeed::cspace;
namespace simd = framefeed::simd;

namespace {

// A source frame of random bytes, 2 bytes per pixel, at a 64-byte aligned
// address plus misalign.
struct Frame {
  std::vector<uint8_t> bytes;
  const uint8_t *data;
  Frame(int32_t w, int32_t h, unsigned misalign) : bytes(2 * static_cast<size_t>(w) * h + 128) {
    std::mt19937 rng(7);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
    const auto at = reinterpret_cast<uintptr_t>(bytes.data());
    data = bytes.data() + ((64 - at % 64) % 64) + misalign;
  }
};

// Planes at the pitches a capture uses.
struct Planes {
  int32_t ys, cs;
  std::vector<uint8_t> y, cb, cr;
  Planes(int32_t w, int32_t h)
      : ys(qpix_align(w)),
        cs(qpix_align(w / 2)),
        y(static_cast<size_t>(ys) * h),
        cb(static_cast<size_t>(cs) * h),
        cr(cb.size()) {}
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds per call of fn, averaged over about a quarter of a second after
// a warm-up: the baselines that the counters divide by.
double time_per_call(const std::function<void()> &fn) {
  for (int i = 0; i < 3; ++i) fn();
  long n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  double t = 0;
  do {
    fn();
    ++n;
  } while ((t = seconds_since(t0)) < 0.25);
  return t / static_cast<double>(n);
}

enum class Baseline { libyuv_luma, libyuv_colour, copy };

// The baseline's time per frame for a size, measured once per process; 0
// where libyuv is not built in.
double baseline(Baseline which, int32_t w, int32_t h) {
  static std::map<std::tuple<Baseline, int32_t, int32_t>, double> cache;
  const auto key = std::make_tuple(which, w, h);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  Frame src(w, h, 0);
  Planes p(w, h);
  std::vector<uint8_t> copy(2 * static_cast<size_t>(w) * h);
  double t = 0;
  switch (which) {
    case Baseline::copy:
      t = time_per_call([&] {
        std::memcpy(copy.data(), src.data, copy.size());
        benchmark::ClobberMemory();
      });
      break;
#if FRAMEFEED_BENCH_LIBYUV
    case Baseline::libyuv_luma:
      t = time_per_call([&] {
        libyuv::UYVYToY(src.data, 2 * w, p.y.data(), p.ys, w, h);
        benchmark::ClobberMemory();
      });
      break;
    case Baseline::libyuv_colour:
      t = time_per_call([&] {
        libyuv::UYVYToI422(src.data, 2 * w, p.y.data(), p.ys, p.cb.data(), p.cs, p.cr.data(), p.cs,
                           w, h);
        benchmark::ClobberMemory();
      });
      break;
#else
    default:
      break;
#endif
  }
  cache[key] = t;
  return t;
}

// Runs the timed loop and sets the counters against the baselines.
template <typename Body>
void timed(benchmark::State &state, bool colour, Body body) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  const double libyuv = baseline(colour ? Baseline::libyuv_colour : Baseline::libyuv_luma, w, h);
  const double copy = baseline(Baseline::copy, w, h);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  const double per_frame = seconds_since(t0) / static_cast<double>(state.iterations());
  if (libyuv > 0) state.counters["x_libyuv"] = per_frame / libyuv;
  state.counters["x_memcpy"] = per_frame / copy;
  state.SetItemsProcessed(state.iterations() * w * h);
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(w) * h);
}

// False, with the run marked failed, when the variant was refused.
bool runnable(benchmark::State &state, const fc::RowSet *rows) {
  if (rows == nullptr) state.SkipWithError("variant refused");
  return rows != nullptr;
}

void luma_at(benchmark::State &state, const fc::RowSet *rows, unsigned misalign) {
  if (!runnable(state, rows)) return;
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  Frame src(w, h, misalign);
  Planes p(w, h);
  timed(state, false, [&] { fc::unpack_luma_image(rows, p.y.data(), p.ys, src.data, w, h); });
}

void luma(benchmark::State &state, const fc::RowSet *rows) { luma_at(state, rows, 0); }

void colour(benchmark::State &state, const fc::RowSet *rows) {
  if (!runnable(state, rows)) return;
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  Frame src(w, h, 0);
  Planes p(w, h);
  timed(state, true, [&] {
    fc::unpack_colour_image(rows, p.y.data(), p.ys, p.cb.data(), p.cr.data(), p.cs, src.data, w, h);
  });
}

// The planes of every frame come from qpix_malloc and go back to qpix_free,
// as in a capture and its releases.
void load_luma(benchmark::State &state, const fc::RowSet *rows) {
  if (!runnable(state, rows)) return;
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  Frame src(w, h, 0);
  const int32_t ys = qpix_align(w);
  timed(state, false, [&] {
    auto *y = static_cast<uint8_t *>(qpix_malloc(static_cast<size_t>(ys) * h, 0));
    fc::unpack_luma_image(rows, y, ys, src.data, w, h);
    benchmark::DoNotOptimize(y);
    qpix_free(y);
  });
}

void load_colour(benchmark::State &state, const fc::RowSet *rows) {
  if (!runnable(state, rows)) return;
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  Frame src(w, h, 0);
  const int32_t ys = qpix_align(w), cs = qpix_align(w / 2);
  timed(state, true, [&] {
    auto *y = static_cast<uint8_t *>(qpix_malloc(static_cast<size_t>(ys) * h, 0));
    auto *cb = static_cast<uint8_t *>(qpix_malloc(static_cast<size_t>(cs) * h, 0));
    auto *cr = static_cast<uint8_t *>(qpix_malloc(static_cast<size_t>(cs) * h, 0));
    fc::unpack_colour_image(rows, y, ys, cb, cr, cs, src.data, w, h);
    benchmark::DoNotOptimize(y);
    qpix_free(cr);
    qpix_free(cb);
    qpix_free(y);
  });
}

void copy(benchmark::State &state) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  Frame src(w, h, 0);
  std::vector<uint8_t> dst(2 * static_cast<size_t>(w) * h);
  timed(state, false, [&] { std::memcpy(dst.data(), src.data, dst.size()); });
}

#if FRAMEFEED_BENCH_LIBYUV
void libyuv_luma(benchmark::State &state) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  Frame src(w, h, 0);
  Planes p(w, h);
  timed(state, false, [&] { libyuv::UYVYToY(src.data, 2 * w, p.y.data(), p.ys, w, h); });
}

void libyuv_colour(benchmark::State &state) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  Frame src(w, h, 0);
  Planes p(w, h);
  timed(state, true, [&] {
    libyuv::UYVYToI422(src.data, 2 * w, p.y.data(), p.ys, p.cb.data(), p.cs, p.cr.data(), p.cs, w,
                       h);
  });
}
#endif

void sizes(benchmark::internal::Benchmark *b) {
  b->Args({640, 480})->Args({1918, 1080})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
}

// Benchmarks for the variants, side by side with the baselines.
bool register_all() {
  for (simd::Variant v : framefeed_bench::bench_variants()) {
    const fc::RowSet *rows = fc::rows_for(v);
    const std::string n = simd::name(v);
    benchmark::RegisterBenchmark(("luma/" + n).c_str(), luma, rows)->Apply(sizes);
    benchmark::RegisterBenchmark(("colour/" + n).c_str(), colour, rows)->Apply(sizes);
    benchmark::RegisterBenchmark(("load_luma/" + n).c_str(), load_luma, rows)->Apply(sizes);
    benchmark::RegisterBenchmark(("load_colour/" + n).c_str(), load_colour, rows)->Apply(sizes);
  }
  benchmark::RegisterBenchmark("luma/scalar_unaligned", luma_at,
                               fc::rows_for(simd::Variant::scalar), 1u)
      ->Apply(sizes);
#if FRAMEFEED_BENCH_LIBYUV
  benchmark::RegisterBenchmark("libyuv/UYVYToY", libyuv_luma)->Apply(sizes);
  benchmark::RegisterBenchmark("libyuv/UYVYToI422", libyuv_colour)->Apply(sizes);
#endif
  benchmark::RegisterBenchmark("memcpy", copy)->Apply(sizes);
  return true;
}

const bool registered = register_all();

}  // namespace
