// framefeed-serve's JPEG encode of a 1920x1080 colour frame, side by side:
//   planes_422     TurboJPEG from the planes as they are (what the tool does)
//   scanline_422   each row interleaved into a 4:4:4 YCbCr line and handed to
//                  libjpeg's scanline API, which samples the chroma down to
//                  4:2:2 again (the usual route of a CPU encoder)
//   planes_luma    TurboJPEG from the luma plane alone (greyscale)
// all at quality 80, on the same frame.
//
//   serve_encode_bench                       Google Benchmark, ns per frame
//   serve_encode_bench --insn ROUTE          one encode between the markers
//                                            insn_begin/insn_end, for
//                                            arm-insn-count (linked -no-pie)
//
// For the ARMv7 instruction counts, built without Google Benchmark against
// the armhf root (scripts/armhf-sysroot), each command on one line:
//   r=build/armhf-sysroot; arm-linux-gnueabihf-g++ -std=c++20 -O2 -no-pie
//     -DSERVE_ENCODE_INSN_ONLY -Iinclude -Itools/serve -isystem $r/usr/include
//     -isystem $r/usr/include/arm-linux-gnueabihf
//     bench/serve_encode_bench.cpp tools/serve/serve_jpeg.cpp -o build/serve_encode_insn
//     -L$r/usr/lib/arm-linux-gnueabihf
//     -Wl,-rpath,$PWD/$r/usr/lib/arm-linux-gnueabihf -lturbojpeg -ljpeg
//   for route in planes_422 scanline_422 planes_luma; do
//     JSIMD_FORCENEON=1 ../shared/tools/arm-insn-count --begin insn_begin --end insn_end --
//       build/serve_encode_insn --insn $route; done
// The second span of each is the one to read (the first warms up).
// JSIMD_FORCENEON=1: libjpeg-turbo looks for NEON in /proc/cpuinfo, which
// under qemu-user is the build machine's; the camera's processor has NEON.
#ifndef SERVE_ENCODE_INSN_ONLY
#include <benchmark/benchmark.h>
#endif
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "serve_jpeg.hpp"

// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kQuality = 80;

// A 4:2:2 frame at the loader's strides: gradients and texture, like a
// camera picture, the same bytes every run.
struct Frame {
  int chroma_width = kWidth / 2, chroma_pitch = (kWidth / 2 + 63) & ~63;
  std::vector<std::uint8_t> y, cb, cr;
  Frame() : y(kWidth * kHeight), cb(chroma_pitch * kHeight), cr(chroma_pitch * kHeight) {
    for (int r = 0; r < kHeight; ++r)
      for (int x = 0; x < kWidth; ++x)
        y[r * kWidth + x] = static_cast<std::uint8_t>(
            std::lround(128 + 70 * std::sin(x * 0.013) * std::cos(r * 0.021) +
                        3 * std::sin(x * 0.4 + r * 0.3)));
    for (int r = 0; r < kHeight; ++r)
      for (int x = 0; x < chroma_width; ++x) {
        cb[r * chroma_pitch + x] =
            static_cast<std::uint8_t>(128 + 40 * std::sin(x * 0.02 + r * 0.01));
        cr[r * chroma_pitch + x] =
            static_cast<std::uint8_t>(128 + 40 * std::cos(x * 0.015 - r * 0.02));
      }
  }
  framefeed::PlaneView luma() { return {y.data(), kWidth, kHeight, kWidth}; }
  framefeed::PlaneView chroma(std::vector<std::uint8_t> &p) {
    return {p.data(), chroma_width, kHeight, chroma_pitch};
  }
};

// The interleave-plus-scanline route: libjpeg takes full-resolution
// YCbCr lines and samples them down to 4:2:2 itself.
class ScanlineEncoder {
 public:
  ScanlineEncoder() : line_(kWidth * 3) {
    cinfo_.err = jpeg_std_error(&err_);
    jpeg_create_compress(&cinfo_);
  }
  ~ScanlineEncoder() {
    jpeg_destroy_compress(&cinfo_);
    std::free(out_);
  }
  std::size_t encode(Frame &f) {
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo_, &out_, &size);
    cinfo_.image_width = kWidth;
    cinfo_.image_height = kHeight;
    cinfo_.input_components = 3;
    cinfo_.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, kQuality, TRUE);
    cinfo_.comp_info[0].h_samp_factor = 2;
    cinfo_.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&cinfo_, TRUE);
    for (int r = 0; r < kHeight; ++r) {
      const std::uint8_t *y = f.y.data() + r * kWidth;
      const std::uint8_t *cb = f.cb.data() + r * f.chroma_pitch;
      const std::uint8_t *cr = f.cr.data() + r * f.chroma_pitch;
      std::uint8_t *o = line_.data();
      for (int x = 0; x < kWidth; ++x, o += 3) {
        o[0] = y[x];
        o[1] = cb[x / 2];
        o[2] = cr[x / 2];
      }
      JSAMPROW row = line_.data();
      jpeg_write_scanlines(&cinfo_, &row, 1);
    }
    jpeg_finish_compress(&cinfo_);
    return size;
  }

 private:
  jpeg_compress_struct cinfo_{};
  jpeg_error_mgr err_{};
  unsigned char *out_ = nullptr;
  std::vector<std::uint8_t> line_;
};

Frame &frame() {
  static Frame f;
  return f;
}

std::size_t planes_422(serve::JpegEncoder &e, std::vector<std::uint8_t> &out) {
  Frame &f = frame();
  e.encode(f.luma(), f.chroma(f.cb), f.chroma(f.cr), out);
  return out.size();
}

std::size_t planes_luma(serve::JpegEncoder &e, std::vector<std::uint8_t> &out) {
  e.encode(frame().luma(), {}, {}, out);
  return out.size();
}

#ifndef SERVE_ENCODE_INSN_ONLY
void BM_planes_422(benchmark::State &state) {
  serve::JpegEncoder e(kQuality);
  std::vector<std::uint8_t> out;
  for (auto _ : state) benchmark::DoNotOptimize(planes_422(e, out));
  state.counters["bytes"] = static_cast<double>(out.size());
}
void BM_scanline_422(benchmark::State &state) {
  ScanlineEncoder e;
  std::size_t size = 0;
  for (auto _ : state) benchmark::DoNotOptimize(size = e.encode(frame()));
  state.counters["bytes"] = static_cast<double>(size);
}
void BM_planes_luma(benchmark::State &state) {
  serve::JpegEncoder e(kQuality);
  std::vector<std::uint8_t> out;
  for (auto _ : state) benchmark::DoNotOptimize(planes_luma(e, out));
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_planes_422)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scanline_422)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_planes_luma)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// The markers of arm-insn-count: the instructions between their calls are
// one encode.
extern "C" __attribute__((noinline)) void insn_begin() { asm volatile(""); }
extern "C" __attribute__((noinline)) void insn_end() { asm volatile(""); }

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--insn") == 0) {
    const std::string route = argv[2];
    serve::JpegEncoder e(kQuality);
    ScanlineEncoder s;
    std::vector<std::uint8_t> out;
    frame();
    for (int i = 0; i < 2; ++i) {  // the first warms the encoders up
      insn_begin();
      if (route == "planes_422")
        planes_422(e, out);
      else if (route == "scanline_422")
        s.encode(frame());
      else if (route == "planes_luma")
        planes_luma(e, out);
      else
        return 2;
      insn_end();
    }
    return 0;
  }
#ifndef SERVE_ENCODE_INSN_ONLY
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
#else
  return 2;
#endif
}
