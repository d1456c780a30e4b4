// Colour-space converters at 640x480 and 1920x1080, for every variant of
// rows this processor runs (only the one FRAMEFEED_SIMD names, when set),
// beside libyuv's nearest full-range conversions and a memcpy of the bytes
// a conversion writes.
//
// libyuv converts between planar YCbCr and interleaved ARGB (4 bytes a
// pixel) and subsamples chroma when it converts from ARGB (ARGBToJ422); ours
// work on three RGB planes and keep 4:4:4. The numbers compare the cost per
// pixel of the nearest jobs, not identical output.
//
// Counters: ns_px, nanoseconds per pixel; vs_libyuv and vs_memcpy, our time
// over the baseline's at the same size (below 1 is faster), the baseline
// timed once per size in the same process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_variants.h"
#include "cspace_rows.h"

#ifdef FRAMEFEED_BENCH_LIBYUV
#include <libyuv.h>
#endif

namespace {

namespace fc = framefeed::cspace;
using framefeed::simd::Variant;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 rng(seed);
  for (std::uint8_t &b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Source planes (chroma planes at width / cx by height / cy) and three
// destination planes, rows packed.
struct Planes {
  int w, h, cw, ch;
  std::vector<std::uint8_t> src[3], dst[3];
  Planes(int w_, int h_, int cx, int cy) : w(w_), h(h_), cw(w_ / cx), ch(h_ / cy) {
    for (int i = 0; i < 3; ++i) {
      src[i] = random_bytes(static_cast<std::size_t>(i == 0 ? w * h : cw * ch), 11 + i);
      dst[i].assign(static_cast<std::size_t>(w) * h, 0);
    }
  }
};

enum class Conv { rgb_to_ycbcr, ycbcr_to_rgb, ycbcr422, ycbcr420 };

struct ConvInfo {
  const char *name;
  Conv conv;
  int cx, cy;
  const char *baseline;  // libyuv's nearest conversion
};

const ConvInfo kConvs[] = {{"rgb_to_ycbcr", Conv::rgb_to_ycbcr, 1, 1, "ARGBToJ422"},
                           {"ycbcr_to_rgb", Conv::ycbcr_to_rgb, 1, 1, "J444ToARGB"},
                           {"ycbcr422_to_rgb", Conv::ycbcr422, 2, 1, "J422ToARGB"},
                           {"ycbcr420_to_rgb", Conv::ycbcr420, 2, 2, "J420ToARGB"}};

int convert(const fc::RowSet *rows, Conv conv, Planes &p) {
  std::uint8_t *d0 = p.dst[0].data(), *d1 = p.dst[1].data(), *d2 = p.dst[2].data();
  const std::uint8_t *s0 = p.src[0].data(), *s1 = p.src[1].data(), *s2 = p.src[2].data();
  switch (conv) {
    case Conv::rgb_to_ycbcr:
      return fc::rgb_to_ycbcr_image(rows, d0, p.w, d1, p.w, d2, p.w, s0, p.w, s1, p.w, s2, p.w, p.w,
                                    p.h);
    case Conv::ycbcr_to_rgb:
      return fc::ycbcr_to_rgb_image(rows, d0, p.w, d1, p.w, d2, p.w, s0, p.w, s1, p.cw, s2, p.cw,
                                    p.w, p.h);
    case Conv::ycbcr422:
      return fc::ycbcr422_to_rgb_image(rows, d0, p.w, d1, p.w, d2, p.w, s0, p.w, s1, p.cw, s2, p.cw,
                                       p.w, p.h);
    case Conv::ycbcr420:
      return fc::ycbcr420_to_rgb_image(rows, d0, p.w, d1, p.w, d2, p.w, s0, p.w, s1, p.cw, s2, p.cw,
                                       p.w, p.h);
  }
  return -1;
}

// A baseline's job at one size, set up once; run() does it once.
struct Baseline {
  std::function<void()> run;
  std::shared_ptr<void> state;
};

Baseline memcpy_job(int w, int h) {
  const std::size_t n = 3 * static_cast<std::size_t>(w) * h;  // what a conversion writes
  auto bufs = std::make_shared<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>>(
      random_bytes(n, 5), std::vector<std::uint8_t>(n));
  return {[bufs, n] { std::memcpy(bufs->second.data(), bufs->first.data(), n); }, bufs};
}

#ifdef FRAMEFEED_BENCH_LIBYUV
Baseline libyuv_job(Conv conv, int w, int h) {
  struct State {
    Planes planes;
    std::vector<std::uint8_t> argb;
  };
  const ConvInfo &ci = kConvs[static_cast<int>(conv)];
  const int cx = conv == Conv::rgb_to_ycbcr ? 2 : ci.cx;  // ARGBToJ422 writes half-width chroma
  auto s = std::make_shared<State>(
      State{Planes(w, h, cx, ci.cy), random_bytes(static_cast<std::size_t>(w) * h * 4, 3)});
  State *p = s.get();
  switch (conv) {
    case Conv::rgb_to_ycbcr:
      return {[p, w, h] {
                libyuv::ARGBToJ422(p->argb.data(), 4 * w, p->planes.dst[0].data(), w,
                                   p->planes.dst[1].data(), w / 2, p->planes.dst[2].data(), w / 2,
                                   w, h);
              },
              s};
    default: {
      auto fn = conv == Conv::ycbcr_to_rgb ? libyuv::J444ToARGB
                : conv == Conv::ycbcr422   ? libyuv::J422ToARGB
                                           : libyuv::J420ToARGB;
      return {[p, fn, w, h] {
                fn(p->planes.src[0].data(), w, p->planes.src[1].data(), p->planes.cw,
                   p->planes.src[2].data(), p->planes.cw, p->argb.data(), 4 * w, w, h);
              },
              s};
    }
  }
}
#endif

// Nanoseconds per run of a baseline: the best of five batches of at least
// 50 ms each, timed once per process for each job and size.
double baseline_ns(const std::string &key, const std::function<Baseline()> &make) {
  static std::map<std::string, double> cache;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Baseline job = make();
  job.run();
  double best = 1e300;
  for (int batch = 0; batch < 5; ++batch) {
    long runs = 0;
    const Clock::time_point start = Clock::now();
    Clock::duration spent{};
    do {
      job.run();
      ++runs;
      spent = Clock::now() - start;
    } while (spent < std::chrono::milliseconds(50));
    best = std::min(best, std::chrono::duration<double, std::nano>(spent).count() / runs);
  }
  return cache[key] = best;
}

// Nanoseconds per iteration of a benchmark loop that began at start.
double ns_per_iteration(const benchmark::State &state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

void bench_ours(benchmark::State &state, const fc::RowSet *rows, Conv conv, int w, int h) {
  const ConvInfo &ci = kConvs[static_cast<int>(conv)];
  Planes p(w, h, ci.cx, ci.cy);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    if (convert(rows, conv, p) != 0) state.SkipWithError("conversion refused");
    benchmark::DoNotOptimize(p.dst[0].data());
    benchmark::ClobberMemory();
  }
  const double ours = ns_per_iteration(state, start);
  state.counters["ns_px"] = ours / (static_cast<double>(w) * h);
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  state.counters["vs_memcpy"] =
      ours / baseline_ns("memcpy/" + size, [=] { return memcpy_job(w, h); });
#ifdef FRAMEFEED_BENCH_LIBYUV
  state.counters["vs_libyuv"] = ours / baseline_ns(std::string(ci.baseline) + "/" + size,
                                                   [=] { return libyuv_job(conv, w, h); });
#endif
}

void bench_baseline(benchmark::State &state, const std::function<Baseline()> &make, int w, int h) {
  Baseline job = make();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    job.run();
    benchmark::ClobberMemory();
  }
  state.counters["ns_px"] = ns_per_iteration(state, start) / (static_cast<double>(w) * h);
}

}  // namespace

int main(int argc, char **argv) {
  const int sizes[][2] = {{640, 480}, {1920, 1080}};
  const std::vector<Variant> variants = framefeed_bench::bench_variants();
  for (const auto &sz : sizes) {
    const int w = sz[0], h = sz[1];
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    for (const ConvInfo &ci : kConvs) {
      for (Variant v : variants) {
        const fc::RowSet *rows = fc::rows_for(v);
        benchmark::RegisterBenchmark(
            (std::string(ci.name) + "/" + framefeed::simd::name(v) + "/" + size).c_str(),
            [=](benchmark::State &st) { bench_ours(st, rows, ci.conv, w, h); });
      }
#ifdef FRAMEFEED_BENCH_LIBYUV
      benchmark::RegisterBenchmark((std::string("libyuv_") + ci.baseline + "/" + size).c_str(),
                                   [=](benchmark::State &st) {
                                     bench_baseline(
                                         st, [=] { return libyuv_job(ci.conv, w, h); }, w, h);
                                   });
#endif
    }
    benchmark::RegisterBenchmark(("memcpy_3_planes/" + size).c_str(), [=](benchmark::State &st) {
      bench_baseline(
          st, [=] { return memcpy_job(w, h); }, w, h);
    });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
