// framefeedsrc ! fakesink against ldr_load, at 1920x1080 in colour (Y42B),
// on the virtual camera delivering each frame at once from one still scene.
// Both rows pay for the virtual camera's copy of the scene and the loader's
// unpacking; the difference is what the element adds per frame (buffer,
// memories, metas, times). The element's row is the time between the
// frames fakesink receives, measured in the streaming thread (manual time),
// so pipeline start and stop are not counted.
//
// Argument 1 holds one frame back: ldr_load gives the previous frame back
// only after the next load, as fakesink does by keeping its last sample
// (enable-last-sample, its default). Two frames alive at once cost the
// allocator fresh pages for every frame, in both rows alike; compare each
// element row with the ldr_load row of the same argument.
//
// Rows of a loaded machine vary by more than the element's share, so the
// element's row also counts what it spends outside the library: this
// program puts its own ldr_load_timeout in front of the library's (the
// plugin's calls bind to it), and the counter element_us is the time between
// frames less the time in the load, per frame (the element, the base class
// and fakesink together).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <framefeed/loader.h>

#include "vcam.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> g_load_ns{0};  // time inside ldr_load_timeout

void still_scene() {
  static const std::vector<unsigned char> grey(1920 * 1080 * 2, 0x80);
  vcam_set_scene_bytes(grey.data(), grey.size());
}

void BM_ldr_load_1080p_colour(benchmark::State &state) {
  vcam_reset();
  vcam_set_rate(0);
  still_scene();
  ldr_init();
  ldr_loader *loader = ldr_create("/dev/ycbcr", "1920x1080", 1);
  if (!loader) {
    state.SkipWithError("no loader");
    return;
  }
  const bool hold = state.range(0) != 0;
  ldr_image held{};
  for (auto _ : state) {
    ldr_image image;
    if (!ldr_load(loader, &image)) {
      state.SkipWithError("load failed");
      break;
    }
    for (uint8_t *plane : held.data)
      if (plane) ldr_image_release(loader, plane);
    held = image;
    if (!hold) {
      for (uint8_t *plane : held.data) ldr_image_release(loader, plane);
      held = ldr_image{};
    }
  }
  for (uint8_t *plane : held.data)
    if (plane) ldr_image_release(loader, plane);
  ldr_delete(loader);
  ldr_terminate();
  state.SetItemsProcessed(state.iterations());
}

struct Arrival {
  Clock::time_point when;
  int64_t load_ns;  // g_load_ns then
};

GstPadProbeReturn note_arrival(GstPad *, GstPadProbeInfo *, gpointer data) {
  static_cast<std::vector<Arrival> *>(data)->push_back({Clock::now(), g_load_ns.load()});
  return GST_PAD_PROBE_OK;
}

void BM_framefeedsrc_fakesink_1080p_Y42B(benchmark::State &state) {
  vcam_reset();
  vcam_set_rate(0);
  still_scene();
  const auto frames = static_cast<int>(state.max_iterations) + 1;
  const std::string launch =
      "framefeedsrc device=/dev/ycbcr num-buffers=" + std::to_string(frames) +
      " ! video/x-raw,format=Y42B,width=1920,height=1080 ! fakesink "
      "name=sink sync=false enable-last-sample=" +
      (state.range(0) ? "true" : "false");
  GstElement *pipeline = gst_parse_launch(launch.c_str(), nullptr);
  if (!pipeline) {
    state.SkipWithError("no pipeline: is the plugin built?");
    return;
  }
  std::vector<Arrival> arrivals;
  arrivals.reserve(static_cast<size_t>(frames));
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstPad *pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, note_arrival, &arrivals, nullptr);
  gst_object_unref(pad);
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus(pipeline);
  GstMessage *end = gst_bus_timed_pop_filtered(
      bus, 120 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  if (!ok || arrivals.size() != static_cast<size_t>(frames)) {
    state.SkipWithError("the pipeline did not deliver every frame");
    return;
  }
  size_t i = 1;
  for (auto _ : state) {
    state.SetIterationTime(
        std::chrono::duration<double>(arrivals[i].when - arrivals[i - 1].when).count());
    i++;
  }
  const auto &first = arrivals.front(), &last = arrivals.back();
  const double between_ns =
      std::chrono::duration<double, std::nano>(last.when - first.when).count();
  state.counters["element_us"] = (between_ns - static_cast<double>(last.load_ns - first.load_ns)) /
                                 1000.0 / static_cast<double>(arrivals.size() - 1);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ldr_load_1080p_colour)->ArgName("hold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_framefeedsrc_fakesink_1080p_Y42B)
    ->ArgName("hold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

}  // namespace

// In front of the library's: the plugin's loads come here.
extern "C" int ldr_load_timeout(ldr_loader *loader, ldr_image *image, int timeout_ms) {
  using Load = int (*)(ldr_loader *, ldr_image *, int);
  static const auto real = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "ldr_load_timeout"));
  const auto start = Clock::now();
  const int result = real(loader, image, timeout_ms);
  g_load_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return result;
}

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  // The build tree's plugin, unless GST_PLUGIN_PATH names another.
  if (!g_getenv("GST_PLUGIN_PATH")) gst_registry_scan_path(gst_registry_get(), FFSRC_PLUGIN_DIR);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
