// The C++ layer's BGR conversion against the C function it calls, at
// 1920x1080 from 4:2:2 planes, side by side in the same iterations: the
// layer's checks and its Mat handling are all it may add.
//
// Counters: ns_px, nanoseconds per pixel of framefeed::ycbcr_to_bgr (the
// benchmark's time); vs_c, its time over cspace_ycbcr422_to_packed_u8's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include <framefeed/opencv.hpp>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t).count();
}

void ycbcr_to_bgr(benchmark::State &state) {
  const int w = 1920, h = 1080;
  framefeed::YcbcrMats planes{cv::Mat(h, w, CV_8UC1), cv::Mat(h, w / 2, CV_8UC1),
                              cv::Mat(h, w / 2, CV_8UC1)};
  cv::RNG rng(3);
  for (cv::Mat *m : {&planes.y, &planes.cb, &planes.cr}) rng.fill(*m, cv::RNG::UNIFORM, 0, 256);
  cv::Mat bgr(h, w, CV_8UC3), direct(h, w, CV_8UC3);
  double t_cpp = 0, t_c = 0;
  for (auto _ : state) {
    Clock::time_point t = Clock::now();
    if (!framefeed::ycbcr_to_bgr(planes, bgr)) state.SkipWithError("refused");
    benchmark::ClobberMemory();
    const double one = since(t);
    t_cpp += one;
    state.SetIterationTime(one * 1e-9);
    t = Clock::now();
    cspace_ycbcr422_to_packed_u8(direct.data, static_cast<std::int32_t>(direct.step[0]),
                                 CSPACE_PACK_BGR24, planes.y.data, w, planes.cb.data, w / 2,
                                 planes.cr.data, w / 2, w, h);
    benchmark::ClobberMemory();
    t_c += since(t);
  }
  state.counters["ns_px"] = t_cpp / static_cast<double>(state.iterations()) / (w * h);
  state.counters["vs_c"] = t_cpp / t_c;
}

BENCHMARK(ycbcr_to_bgr)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
