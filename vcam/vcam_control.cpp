// The control API of vcam.h: settings, injected failures, the event log
// and the counts, for tests and tools.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "vcam.h"
#include "vcam_device.h"
#include "vcam_internal.h"

using vcam::state;

namespace {

// Queues a failure for the nth call of its kind (from the next one on).
void add_failure(std::vector<vcam::Injection> vcam::Faults::*list, unsigned long request, int nth,
                 int err) {
  // The member pointer picks which list of Faults grows, so one body serves every kind of call. An
  // nth of 0 or below is queued as 1, the very next call.
  auto &s = state();
  std::lock_guard lock(s.mu);
  (s.faults.*list).push_back({request, std::max(nth, 1), err});
}

}  // namespace

VCAM_EXPORT void vcam_reset(void) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // Settings and faults go back together, environment settings included. Open devices, buffers and
  // mappings are not cleared here, so a client can keep its descriptors across a reset.
  s.apply_defaults();
  s.events.clear();
  s.events_dropped = 0;
}

VCAM_EXPORT void vcam_set_sensor(int camera, int width, int height) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // A camera of -1 sets all four; another number outside 0 to 3 matches no slot and changes
  // nothing.
  for (int i = 0; i < vcam::kCameras; ++i) {
    if (camera == -1 || camera == i) {
      s.settings.cameras[i].width = width;
      s.settings.cameras[i].height = height;
    }
  }
}

VCAM_EXPORT void vcam_set_address_reuse(int enable) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.settings.reuse_addresses = enable != 0;
  s.observed.freed_addr = 0;
}

VCAM_EXPORT void vcam_set_rate(double fps) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // Zero, negative, infinite and NaN rates are all stored as 0.0; NaN fails the first comparison.
  s.settings.rate = fps > 0 && std::isfinite(fps) ? fps : 0.0;
}

VCAM_EXPORT void vcam_set_device_rate(int device, double fps) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // Below 0 means no rate of its own, so negatives and NaN become -1 and the device follows the
  // shared rate again. 0 is a rate in its own right: 25 stays 25, 0 stays 0, and positive infinity
  // becomes 0.
  const double own = fps < 0 || std::isnan(fps) ? -1.0 : std::isfinite(fps) ? fps : 0.0;
  for (int i = 0; i <= vcam::kCameras; ++i)
    if (device == VCAM_ALL_DEVICES || device == i) s.settings.device_rate[i] = own;
}

VCAM_EXPORT double vcam_get_rate(void) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  return s.settings.rate;
}

VCAM_EXPORT void vcam_stall(int device, int frames) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // The bound is inclusive because the encoder's slot follows the cameras'. Negative counts are
  // raised to 0, since -1 in a slot would mean no stall at all.
  for (int i = 0; i <= vcam::kCameras; ++i)
    if (device == VCAM_ALL_DEVICES || device == i) s.settings.stall_after[i] = std::max(frames, 0);
}

VCAM_EXPORT void vcam_resume(int device) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  for (int i = 0; i <= vcam::kCameras; ++i)
    if (device == VCAM_ALL_DEVICES || device == i) s.settings.stall_after[i] = -1;
}

VCAM_EXPORT int vcam_set_skip(int device, const char *pattern) {
  vcam::Skip skip;
  if (!vcam::parse_skip(pattern, skip)) return -1;
  auto &s = state();
  std::lock_guard lock(s.mu);
  for (int i = 0; i <= vcam::kCameras; ++i)
    if (device == VCAM_ALL_DEVICES || device == i) s.settings.skip[i] = skip;
  // The pattern counts the frames of the open devices from now on.
  for (auto &[fd, d] : s.devices) {
    if (device == VCAM_ALL_DEVICES || device == d.slot()) d.skip_base = d.made;
  }
  return 0;
}

VCAM_EXPORT void vcam_set_scene_pattern(void) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  vcam::start_scene(s, vcam::Scene{});
}

VCAM_EXPORT int vcam_load_scene(const char *path, char *why, size_t why_size) {
  // The file is loaded before the mutex is taken, so devices are not held up by it, and a failed
  // load leaves the current scene in place.
  vcam::Scene scene;
  // This text is reported only for a null path, which skips load_scene and gives "(null): no scene
  // file named".
  std::string error = "no scene file named";
  if (path && vcam::load_scene(path, scene, error)) {
    auto &s = state();
    std::lock_guard lock(s.mu);
    vcam::start_scene(s, std::move(scene));  // the scene replaced goes when the lock is held
    return 0;
  }
  if (why && why_size)
    std::snprintf(why, why_size, "%s: %s", path ? path : "(null)", error.c_str());
  return -1;
}

VCAM_EXPORT int vcam_set_scene_image(const char *path) { return vcam_load_scene(path, nullptr, 0); }

VCAM_EXPORT void vcam_set_scene_loop(int loop) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.settings.scene_loop = loop != 0;
}

VCAM_EXPORT void vcam_set_scene_fit(int fit) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // Any value other than VCAM_FIT_STRETCH selects crop.
  s.settings.scene_fit = fit == VCAM_FIT_STRETCH ? vcam::Fit::stretch : vcam::Fit::crop;
}

VCAM_EXPORT int vcam_get_clip(vcam_clip_info *out) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  if (s.settings.scene.kind != vcam::Scene::Kind::clip) return -1;
  // A null out is allowed and turns the call into a plain test for whether the scene is a clip.
  if (out) {
    const vcam::Clip &clip = *s.settings.scene.clip;
    *out = vcam_clip_info{};
    out->frames = clip.frames();
    out->position = clip.shown;
    out->rate_num = clip.rate_num;
    out->rate_den = clip.rate_den;
    out->failed = clip.failed;
  }
  return 0;
}

VCAM_EXPORT void vcam_set_scene_bytes(const void *bytes, size_t length) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // Null removes the fixture, and the scene shows again. A non-null pointer with length 0 sets an
  // empty fixture instead, for which fill_pixels writes only zeros.
  if (!bytes) {
    s.settings.fixture.reset();
    return;
  }
  auto p = static_cast<const std::uint8_t *>(bytes);
  // The bytes are copied, so the caller may free its own after the call. With 100 bytes set, a
  // 256-byte buffer gets those 100 and then 156 zeros.
  s.settings.fixture.emplace(p, p + length);
}

VCAM_EXPORT void vcam_set_capture_time(int enable, int32_t sec, int32_t usec) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.settings.fixed_time = enable != 0;
  s.settings.fixed_sec = sec;
  s.settings.fixed_usec = usec;
}

VCAM_EXPORT void vcam_ycbcr_set_native(int width, int height) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.settings.native_width = width;
  s.settings.native_height = height;
}

VCAM_EXPORT void vcam_ycbcr_clear_accepted(void) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // This drops the default sizes too; vcam_ycbcr_accept then builds the list from nothing, while
  // without this call it adds to the defaults.
  s.settings.accepted.clear();
}

VCAM_EXPORT void vcam_ycbcr_accept(int width, int height, int deliver_width, int deliver_height) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.settings.accepted.push_back({width, height, deliver_width, deliver_height});
}

VCAM_EXPORT void vcam_fail_ioctl(unsigned long request, int nth, int err) {
  add_failure(&vcam::Faults::ioctl, request, nth, err);
}

VCAM_EXPORT void vcam_fail_mmap(int nth, int err) { add_failure(&vcam::Faults::mmap, 0, nth, err); }

VCAM_EXPORT void vcam_fail_munmap(int nth, int err) {
  add_failure(&vcam::Faults::munmap, 0, nth, err);
}

VCAM_EXPORT void vcam_fail_select(int nth, int err) {
  add_failure(&vcam::Faults::select, 0, nth, err);
}

VCAM_EXPORT void vcam_fail_open(int nth, int err) { add_failure(&vcam::Faults::open, 0, nth, err); }

VCAM_EXPORT void vcam_set_data_length_excess(int32_t extra) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.faults.data_length_excess = extra;
}

VCAM_EXPORT void vcam_lie_capture_size(int enable, int32_t width, int32_t height) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // Clearing first lets enable 0 end the false answer, whatever width and height are passed.
  s.faults.capture_answer.reset();
  if (enable) s.faults.capture_answer = vcam::Size{width, height};
}

VCAM_EXPORT void vcam_lie_resolution(int enable, int32_t width, int32_t height) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.faults.resolution_answer.reset();
  if (enable) s.faults.resolution_answer = vcam::Size{width, height};
}

VCAM_EXPORT int vcam_rewrite_control(uint32_t offset, int32_t value) {
  // The word must be aligned and lie wholly inside the block: offset 6 is refused, and the size
  // minus 4 is the last one taken. Comparing this way round avoids the wrap that offset + 4 could
  // have.
  if (offset % 4 != 0 || offset > CAM_ENCODE_REQUEST_SIZE - 4) return -1;
  auto &s = state();
  std::lock_guard lock(s.mu);
  int written = 0;
  for (auto &[handle, b] : s.buffers) {
    if (b.kind != vcam::BufferKind::control) continue;
    // The view shares its memfd with the client's mapping, so the client sees the new word; the
    // store is atomic because it may be reading meanwhile.
    vcam::store_u32(b.view + offset, static_cast<uint32_t>(value));
    ++written;
  }
  // Set even when no control block existed and 0 is returned; without it the encoder would check
  // read requests against the rewritten block.
  s.faults.unchecked_reads = true;
  return written;
}

VCAM_EXPORT void vcam_set_guard_pages(int enable) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // Only mappings made from now on are affected; each Mapping records for itself whether a guard
  // page follows it.
  s.settings.guard_pages = enable != 0;
}

VCAM_EXPORT size_t vcam_event_count(void) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  return s.events.size();
}

VCAM_EXPORT const char *vcam_request_name(unsigned long request) {
  return vcam::request_name(request);
}

VCAM_EXPORT int vcam_event_get(size_t index, vcam_event *out) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  if (!out || index >= s.events.size()) return -1;
  const vcam::Event &e = s.events[index];
  *out = e.head;
  // Zeroing first leaves no old bytes of the caller's behind a record shorter than the array.
  std::memset(out->record, 0, sizeof out->record);
  if (!e.record.empty()) std::memcpy(out->record, e.record.data(), e.record.size());
  return 0;
}

VCAM_EXPORT void vcam_events_clear(void) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // Cleared events count as dropped, so 10 dropped and 5 held become 15. paced_wait keeps an
  // event's position while the mutex is released and looks it up afterwards.
  s.events_dropped += s.events.size();
  s.events.clear();
}

VCAM_EXPORT void vcam_get_counts(vcam_counts *out) {
  if (!out) return;
  auto &s = state();
  std::lock_guard lock(s.mu);
  *out = vcam_counts{};
  out->open = static_cast<int>(s.devices.size());
  out->mappings = static_cast<int>(s.mappings.size());
  for (auto &[h, b] : s.buffers) {
    switch (b.kind) {
      case vcam::BufferKind::vca:
        ++out->vca_buffers;
        break;
      case vcam::BufferKind::vmem:
        ++out->vmem_buffers;
        break;
      case vcam::BufferKind::control:
        ++out->encode_requests;
        break;
    }
  }
  // stream is a bool, so each device adds 1 or 0.
  for (auto &[fd, d] : s.devices) out->streams += d.stream;
  out->released_by_close = s.released_by_close;
}

// Sums what is still registered with the driver, leaving out open descriptors and mappings: 3 VCA
// buffers, 1 stream and 2 encode requests give 6. The counts come from one locked snapshot and may
// be out of date on return.
VCAM_EXPORT int vcam_registered(void) {
  vcam_counts c;
  vcam_get_counts(&c);
  return c.vca_buffers + c.streams + c.vmem_buffers + c.encode_requests;
}

VCAM_EXPORT void vcam_render_pattern_luma(uint32_t seq, int width, int height, uint8_t *dst,
                                          int stride) {
  // Rows of width pixels must fit in the stride, or nothing is drawn. No mutex is needed, as the
  // shared state is not used.
  if (!dst || stride < width) return;
  vcam::render_luma(vcam::Shown{nullptr, seq, vcam::Fit::crop}, width, height, dst,
                    static_cast<std::size_t>(stride));
}

VCAM_EXPORT int vcam_last_prescaler(int camera, int32_t *fraction) {
  if (camera < 0 || camera >= vcam::kCameras) return -1;
  auto &s = state();
  std::lock_guard lock(s.mu);
  const vcam::Observed::Prescaler &seen = s.observed.prescaler[camera];
  if (!seen.seen) return -1;
  if (fraction) *fraction = seen.fraction;
  return 0;
}
