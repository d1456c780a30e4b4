// The whole frame path, one ldr_load and its releases per iteration, on the
// virtual camera delivering each frame at once. The time includes the
// virtual camera's own work (a still scene scaled into the frame buffer), so
// compare the rows with each other: copy against pass-through on the VCA
// channel, luma against colour on the encoder, not against a real driver.
// A pass-through row also pays for the fresh shared mapping that the virtual
// camera makes for every added buffer (a driver hands out memory it already
// holds).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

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
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
  ldr_delete(loader);
  ldr_terminate();
  vcam_set_scene_bytes(nullptr, 0);
}

void vca_sizes(benchmark::internal::Benchmark *b) { b->Args({640, 480})->Args({1280, 960}); }
void ycbcr_sizes(benchmark::internal::Benchmark *b) { b->Args({640, 480})->Args({1920, 1080}); }

}  // namespace

BENCHMARK_CAPTURE(frames, vca_copy, "/dev/vca", "", 0u)->Apply(vca_sizes);
BENCHMARK_CAPTURE(frames, vca_pass_through, "/dev/vca", "@", 0u)->Apply(vca_sizes);
BENCHMARK_CAPTURE(frames, ycbcr_luma, "/dev/ycbcr", "", 0u)->Apply(ycbcr_sizes);
BENCHMARK_CAPTURE(frames, ycbcr_colour, "/dev/ycbcr", "", 1u)->Apply(ycbcr_sizes);
