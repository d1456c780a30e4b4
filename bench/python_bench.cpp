// The Python package against the C calls it makes, in one process: an
// embedded interpreter imports framefeed from the build tree, and every row
// loads 1920x1080 colour frames (three planes) on the virtual camera
// delivering each frame at once from one still scene.
//
//   BM_c_load_1080p_colour        ldr_load_timeout and three ldr_image_release
//   BM_python_load_1080p_colour   with loader.load() as f: f.luma; f.cb; f.cr
//                                 (arrays:0 loader.load().release(), no arrays)
//
// Both rows pay for the virtual camera's copy and the loader's unpacking,
// which vary by more than the Python layer's share on a busy machine, so the
// Python row also counts what it spends outside the library: this program puts
// its own ldr_load_timeout and ldr_image_release in front of the library's
// (the module's calls bind to them), and the counter python_us is the time
// per frame less the time inside those calls. The C row's c_us is the same
// for its own loop (the loop and the clock reads alone).
//
//   BM_python_ctrl_c   a stalled camera, a waiting load, a SIGINT from another
//                      thread: the time until load() has raised
//                      KeyboardInterrupt (manual time; counter max_ms)
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pybind11/embed.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <framefeed/loader.h>

#include "vcam.h"

namespace py = pybind11;

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> g_library_ns{0};  // time inside the interposed calls

void still_scene() {
  static const std::vector<unsigned char> grey(1920 * 1080 * 2, 0x80);
  vcam_set_scene_bytes(grey.data(), grey.size());
}

std::int64_t ns_since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

py::object &namespace_dict() {
  static py::object *globals = nullptr;
  if (!globals) {
    globals = new py::object(py::dict());
    (*globals)["PACKAGE_DIR"] = FRAMEFEED_PYTHON_PACKAGE;
    py::exec(R"(
import sys
sys.path.insert(0, PACKAGE_DIR)
import framefeed
)",
             *globals);
  }
  return *globals;
}

void BM_c_load_1080p_colour(benchmark::State &state) {
  vcam_reset();
  vcam_set_rate(0);
  still_scene();
  ldr_init();
  ldr_loader *loader = ldr_create("/dev/ycbcr", "1920x1080", 1);
  if (!loader) {
    state.SkipWithError("no loader");
    return;
  }
  const std::int64_t library0 = g_library_ns.load();
  const auto t0 = Clock::now();
  for (auto _ : state) {
    ldr_image image;
    if (!ldr_load_timeout(loader, &image, 1000)) {
      state.SkipWithError("load failed");
      break;
    }
    for (uint8_t *plane : image.data) ldr_image_release(loader, plane);
  }
  const auto total = static_cast<double>(ns_since(t0));
  state.counters["c_us"] = (total - static_cast<double>(g_library_ns.load() - library0)) / 1000.0 /
                           static_cast<double>(state.iterations());
  ldr_delete(loader);
  ldr_terminate();
  state.SetItemsProcessed(state.iterations());
}

void BM_python_load_1080p_colour(benchmark::State &state) {
  vcam_reset();
  vcam_set_rate(0);
  still_scene();
  py::object &g = namespace_dict();
  py::exec(R"(
loader = framefeed.Loader("/dev/ycbcr", "1920x1080", colour=True)
def one():
    with loader.load() as f:
        f.luma; f.cb; f.cr
def bare():
    loader.load().release()
)",
           g);
  py::object one = g[state.range(0) ? "one" : "bare"];
  const std::int64_t library0 = g_library_ns.load();
  const auto t0 = Clock::now();
  for (auto _ : state) one();
  const auto total = static_cast<double>(ns_since(t0));
  state.counters["python_us"] = (total - static_cast<double>(g_library_ns.load() - library0)) /
                                1000.0 / static_cast<double>(state.iterations());
  py::exec("loader.close()", g);
  state.SetItemsProcessed(state.iterations());
}

void BM_python_ctrl_c(benchmark::State &state) {
  vcam_reset();
  py::object &g = namespace_dict();
  py::exec(R"(
import ctypes, os, signal, threading, time
def interrupted_after():
    ctypes.CDLL(None).vcam_stall(-1, 0)
    with framefeed.Loader("/dev/vca", "320x240") as loader:
        sent = []
        def send():
            time.sleep(0.2)
            sent.append(time.monotonic())
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
        t = threading.Thread(target=send)
        t.start()
        try:
            loader.load()
        except KeyboardInterrupt:
            took = time.monotonic() - sent[0]
        t.join()
    ctypes.CDLL(None).vcam_resume(-1)
    return took
)",
           g);
  py::object interrupted_after = g["interrupted_after"];
  double longest = 0;
  for (auto _ : state) {
    const double took = interrupted_after().cast<double>();
    longest = std::max(longest, took);
    state.SetIterationTime(took);
  }
  state.counters["max_ms"] = longest * 1000.0;
}

BENCHMARK(BM_c_load_1080p_colour)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_python_load_1080p_colour)
    ->ArgName("arrays")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_c_load_1080p_colour)
    ->Unit(benchmark::kMicrosecond)
    ->Name("BM_c_load_1080p_colour/again");
BENCHMARK(BM_python_load_1080p_colour)
    ->ArgName("arrays")
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Name("BM_python_load_1080p_colour/again");
BENCHMARK(BM_python_ctrl_c)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

// In front of the library's: the module's calls come here too.
extern "C" int ldr_load_timeout(ldr_loader *loader, ldr_image *image, int timeout_ms) {
  using Load = int (*)(ldr_loader *, ldr_image *, int);
  static const Load real = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "ldr_load_timeout"));
  const auto t0 = Clock::now();
  const int rc = real(loader, image, timeout_ms);
  g_library_ns += ns_since(t0);
  return rc;
}

extern "C" int ldr_image_release(ldr_loader *loader, uint8_t *buffer) {
  using Release = int (*)(ldr_loader *, uint8_t *);
  static const Release real = reinterpret_cast<Release>(dlsym(RTLD_NEXT, "ldr_image_release"));
  const auto t0 = Clock::now();
  const int rc = real(loader, buffer);
  g_library_ns += ns_since(t0);
  return rc;
}

int main(int argc, char **argv) {
  py::scoped_interpreter interpreter;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    py::gil_scoped_acquire gil;
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
