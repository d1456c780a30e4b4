// Packed conversions at 640x480 and 1920x1080, for every variant of rows
// this processor runs (only the one FRAMEFEED_SIMD names, when set), side
// by side with libyuv's nearest conversions and a memcpy of the bytes the
// conversion writes: each iteration runs ours, the libyuv job and the
// memcpy in turn, so the three see the same clock and cache conditions.
//
// libyuv's JPEG constants are full-range BT.601 like ours, but its results
// differ from the tables' by a little; RGB24ToJ420 computes a quarter of
// the chroma that ours does.
//
// Beside each case, "<case>/write_only/..." runs the same loop with our
// conversion replaced by a memset of the bytes it writes: the floor that
// writing the output alone sets under the same cache conditions.
//
// Counters: ns_px, nanoseconds per pixel (ours, the benchmark's time);
// vs_libyuv and vs_memcpy, our time over the baseline's in the same
// iterations (below 1 is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_variants.h"
#include "cspace_rows.h"
#include "framefeed/cspace.h"

#ifdef FRAMEFEED_BENCH_LIBYUV
#include <libyuv.h>
#endif

namespace {

namespace fc = framefeed::cspace;
using framefeed::simd::Variant;
using Clock = std::chrono::steady_clock;
using U8 = std::uint8_t;

std::vector<U8> random_bytes(std::size_t n, unsigned seed) {
  std::vector<U8> v(n);
  std::mt19937 rng(seed);
  for (U8 &b : v) b = static_cast<U8>(rng());
  return v;
}

enum class Kind { from444, from422, from420, to444 };

struct Case {
  const char *name;
  Kind kind;
  int packing;
  const char *baseline;
};

const Case kCases[] = {
    {"ycbcr_to_bgr24", Kind::from444, CSPACE_PACK_BGR24, "I444ToRGB24Matrix_JPEG"},
    {"ycbcr422_to_bgr24", Kind::from422, CSPACE_PACK_BGR24, "I422ToRGB24Matrix_JPEG"},
    {"ycbcr420_to_bgr24", Kind::from420, CSPACE_PACK_BGR24, "J420ToRGB24"},
    {"ycbcr422_to_bgrx32", Kind::from422, CSPACE_PACK_BGRX32, "J422ToARGB"},
    {"bgr24_to_ycbcr", Kind::to444, CSPACE_PACK_BGR24, "RGB24ToJ420"},
};

// The planes and the packed image of one job: chroma at the case's
// subsampling, rows packed.
struct Images {
  int w, h, cw, ch, n;
  std::vector<U8> y, cb, cr, packed;
  Images(const Case &c, int w_, int h_, int cx, int cy)
      : w(w_), h(h_), cw(w_ / cx), ch(h_ / cy), n(fc::packed_bytes(c.packing)) {
    y = random_bytes(static_cast<std::size_t>(w) * h, 1);
    cb = random_bytes(static_cast<std::size_t>(cw) * ch, 2);
    cr = random_bytes(static_cast<std::size_t>(cw) * ch, 3);
    packed = random_bytes(static_cast<std::size_t>(n) * w * h, 4);
  }
};

int subsample_x(Kind k) { return k == Kind::from422 || k == Kind::from420 ? 2 : 1; }
int subsample_y(Kind k) { return k == Kind::from420 ? 2 : 1; }

std::function<void()> ours(const fc::RowSet *rows, const Case &c, Images &im) {
  Images *p = &im;
  return [rows, c, p] {
    int rc = -1;
    switch (c.kind) {
      case Kind::from444:
        rc = fc::ycbcr_to_packed_image(rows, p->packed.data(), p->n * p->w, c.packing, p->y.data(),
                                       p->w, p->cb.data(), p->cw, p->cr.data(), p->cw, p->w, p->h);
        break;
      case Kind::from422:
        rc = fc::ycbcr422_to_packed_image(rows, p->packed.data(), p->n * p->w, c.packing,
                                          p->y.data(), p->w, p->cb.data(), p->cw, p->cr.data(),
                                          p->cw, p->w, p->h);
        break;
      case Kind::from420:
        rc = fc::ycbcr420_to_packed_image(rows, p->packed.data(), p->n * p->w, c.packing,
                                          p->y.data(), p->w, p->cb.data(), p->cw, p->cr.data(),
                                          p->cw, p->w, p->h);
        break;
      case Kind::to444:
        rc = fc::packed_to_ycbcr_image(rows, p->y.data(), p->w, p->cb.data(), p->cw, p->cr.data(),
                                       p->cw, p->packed.data(), p->n * p->w, c.packing, p->w, p->h);
        break;
    }
    if (rc != 0) std::abort();
  };
}

#ifdef FRAMEFEED_BENCH_LIBYUV
std::function<void()> libyuv_job(const Case &c, Images &im) {
  Images *p = &im;
  const int w = im.w, h = im.h;
  switch (c.kind) {
    case Kind::from444:
      return [p, w, h] {
        libyuv::I444ToRGB24Matrix(p->y.data(), w, p->cb.data(), w, p->cr.data(), w,
                                  p->packed.data(), 3 * w, &libyuv::kYuvJPEGConstants, w, h);
      };
    case Kind::from422:
      if (c.packing == CSPACE_PACK_BGRX32) {
        return [p, w, h] {
          libyuv::J422ToARGB(p->y.data(), w, p->cb.data(), w / 2, p->cr.data(), w / 2,
                             p->packed.data(), 4 * w, w, h);
        };
      }
      return [p, w, h] {
        libyuv::I422ToRGB24Matrix(p->y.data(), w, p->cb.data(), w / 2, p->cr.data(), w / 2,
                                  p->packed.data(), 3 * w, &libyuv::kYuvJPEGConstants, w, h);
      };
    case Kind::from420:
      return [p, w, h] {
        libyuv::J420ToRGB24(p->y.data(), w, p->cb.data(), w / 2, p->cr.data(), w / 2,
                            p->packed.data(), 3 * w, w, h);
      };
    case Kind::to444:
      return [p, w, h] {
        libyuv::RGB24ToJ420(p->packed.data(), 3 * w, p->y.data(), w, p->cb.data(), w / 2,
                            p->cr.data(), w / 2, w, h);
      };
  }
  return [] {};
}
#endif

double since(Clock::time_point t) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t).count();
}

// The bytes the conversion of case c writes, written by memset alone.
std::function<void()> write_only(const Case &c, Images &im) {
  Images *p = &im;
  if (c.kind == Kind::to444) {
    return [p] {
      std::memset(p->y.data(), 1, p->y.size());
      std::memset(p->cb.data(), 2, p->cb.size());
      std::memset(p->cr.data(), 3, p->cr.size());
    };
  }
  return [p] { std::memset(p->packed.data(), 1, p->packed.size()); };
}

// rows null: the write_only floor in place of our conversion.
void bench(benchmark::State &state, const fc::RowSet *rows, const Case &c, int w, int h) {
  Images mine(c, w, h, subsample_x(c.kind), subsample_y(c.kind));
  const std::function<void()> run = rows != nullptr ? ours(rows, c, mine) : write_only(c, mine);
  // What ours writes, copied.
  const std::size_t written =
      c.kind == Kind::to444 ? 3 * static_cast<std::size_t>(w) * h : mine.packed.size();
  std::vector<U8> from = random_bytes(written, 9), to(written);
#ifdef FRAMEFEED_BENCH_LIBYUV
  // RGB24ToJ420 and the 4:4:4 job need their own chroma shapes.
  const int bx = c.kind == Kind::to444 ? 2 : subsample_x(c.kind);
  const int by = c.kind == Kind::to444 ? 2 : subsample_y(c.kind);
  Images theirs(c, w, h, bx, by);
  const std::function<void()> base = libyuv_job(c, theirs);
  base();
#endif
  run();
  double t_ours = 0, t_base = 0, t_copy = 0;
  for (auto _ : state) {
    Clock::time_point t = Clock::now();
    run();
    benchmark::ClobberMemory();
    const double one = since(t);
    t_ours += one;
    state.SetIterationTime(one * 1e-9);
#ifdef FRAMEFEED_BENCH_LIBYUV
    t = Clock::now();
    base();
    benchmark::ClobberMemory();
    t_base += since(t);
#endif
    t = Clock::now();
    std::memcpy(to.data(), from.data(), written);
    benchmark::ClobberMemory();
    t_copy += since(t);
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["ns_px"] = t_ours / iters / (static_cast<double>(w) * h);
  state.counters["vs_memcpy"] = t_ours / t_copy;
  if (t_base > 0) state.counters["vs_libyuv"] = t_ours / t_base;
}

}  // namespace

int main(int argc, char **argv) {
  const int sizes[][2] = {{640, 480}, {1920, 1080}};
  const std::vector<Variant> variants = framefeed_bench::bench_variants();
  for (const auto &sz : sizes) {
    const int w = sz[0], h = sz[1];
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    for (const Case &c : kCases) {
      for (Variant v : variants) {
        const fc::RowSet *rows = fc::rows_for(v);
        if (rows == nullptr) {
          std::fprintf(stderr, "packed_bench: FRAMEFEED_SIMD names no rows this processor runs\n");
          return 1;
        }
        benchmark::RegisterBenchmark((std::string(c.name) + "/" + framefeed::simd::name(v) + "/" +
                                      size + "/vs_" + c.baseline)
                                         .c_str(),
                                     [=](benchmark::State &st) { bench(st, rows, c, w, h); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
      }
      benchmark::RegisterBenchmark(
          (std::string(c.name) + "/write_only/" + size + "/vs_" + c.baseline).c_str(),
          [=](benchmark::State &st) { bench(st, nullptr, c, w, h); })
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
