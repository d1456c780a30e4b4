// The records of frames, totals and loaders that the application reads, and
// what each delivered frame adds to them. Every call hands out a copy: the
// record's size member says how many bytes the caller's record has, and the
// members that fit in them are filled, the rest zeroed.
#include "ldr_meta.h"

#include <qpix.h>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "ldr_brisel5.h"
#include "ldr_log.h"

namespace {

// A record's size must at least hold the size member itself.
bool size_ok(const char *function, uint32_t size) {
  if (size >= sizeof(uint32_t)) return true;
  LDR_LOG(LDR_LOG_ERROR, function, "Record size %u cannot hold its own size member",
          static_cast<unsigned>(size));
  errno = EINVAL;
  return false;
}

// Copies the members of full that end within the caller's size into out,
// zeroes the caller's other bytes and keeps its size member. ends: the byte
// offset after each member, in order, the last one sizeof(Record).
template <typename Record, size_t N>
int hand_out(const char *function, Record *out, Record full, const size_t (&ends)[N]) {
  static_assert(offsetof(Record, size) == 0, "the size leads every record");
  const uint32_t size = out->size;
  if (!size_ok(function, size)) return 0;
  size_t filled = sizeof out->size;
  for (const size_t end : ends)
    if (end <= size) filled = end;
  full.size = size;
  auto *bytes = reinterpret_cast<unsigned char *>(out);
  std::memcpy(bytes, &full, filled);
  std::memset(bytes + filled, 0, size - filled);
  return 1;
}

#define LDR_END(Record, member) (offsetof(Record, member) + sizeof(Record::member))

constexpr size_t kFrameEnds[] = {
    LDR_END(ldr_frame_meta, missed),       LDR_END(ldr_frame_meta, sequence),
    LDR_END(ldr_frame_meta, capture_ns),   LDR_END(ldr_frame_meta, timestamp),
    LDR_END(ldr_frame_meta, delivered_ns), LDR_END(ldr_frame_meta, interval_ns)};
constexpr size_t kStatsEnds[] = {LDR_END(ldr_stats, reserved), LDR_END(ldr_stats, delivered),
                                 LDR_END(ldr_stats, missed),   LDR_END(ldr_stats, timeouts),
                                 LDR_END(ldr_stats, wakes),    LDR_END(ldr_stats, failures)};
constexpr size_t kInfoEnds[] = {LDR_END(ldr_info, device),      LDR_END(ldr_info, colour),
                                LDR_END(ldr_info, passthrough), LDR_END(ldr_info, prescaler),
                                LDR_END(ldr_info, width),       LDR_END(ldr_info, height),
                                LDR_END(ldr_info, stride),      LDR_END(ldr_info, scale)};
static_assert(kFrameEnds[5] == sizeof(ldr_frame_meta) && kStatsEnds[5] == sizeof(ldr_stats) &&
                  kInfoEnds[7] == sizeof(ldr_info),
              "every member is listed");

#undef LDR_END

}  // namespace

void ldr_meta_asking(ldr_loader *loader) {
  ldr_track &t = loader->track;
  if (t.asking) return;
  // A timed load read the clock for its deadline as it began: that reading
  // serves, and only the other loads read it here.
  const int64_t began = loader->wait.began_ns;
  t.asked_ns = static_cast<uint64_t>(began > 0 ? began : ldr_wait_now_ns());
  t.asking = 1;
}

void ldr_meta_delivered(ldr_loader *loader, uint64_t capture_ns, uint64_t timestamp,
                        uint64_t delivered_ns) {
  ldr_track &t = loader->track;
  uint64_t missed = 0;
  // The first frame keeps sequence 0 of the fresh record.
  if (t.delivered > 0) {
    missed = ldr_meta::on_gap(t.interval, static_cast<int64_t>(capture_ns - t.frame.capture_ns),
                              static_cast<int64_t>(t.asked_ns - t.frame.capture_ns));
    if (missed > UINT32_MAX) missed = UINT32_MAX;
    t.frame.sequence += 1 + missed;
  }
  t.frame.missed = static_cast<uint32_t>(missed);
  t.frame.capture_ns = capture_ns;
  t.frame.timestamp = timestamp;
  t.frame.delivered_ns = delivered_ns;
  t.frame.interval_ns = t.interval.estimate;
  t.asking = 0;
  ++t.delivered;
  t.missed += missed;
}

extern "C" {

int ldr_frame_meta_get(const ldr_loader *loader, ldr_frame_meta *meta) {
  if (!loader || !meta) {
    errno = EINVAL;
    return 0;
  }
  constexpr const char *kGet = "ldr_frame_meta_get";
  if (!size_ok(kGet, meta->size)) return 0;
  if (loader->track.delivered == 0) {
    errno = ENODATA;
    return 0;
  }
  return hand_out(kGet, meta, loader->track.frame, kFrameEnds);
}

int ldr_stats_get(const ldr_loader *loader, ldr_stats *stats) {
  if (!loader || !stats) {
    errno = EINVAL;
    return 0;
  }
  const ldr_track &t = loader->track;
  ldr_stats full{};
  full.delivered = t.delivered;
  full.missed = t.missed;
  full.timeouts = t.timeouts;
  full.wakes = t.wakes;
  full.failures = t.failures;
  return hand_out("ldr_stats_get", stats, full, kStatsEnds);
}

int ldr_info_get(const ldr_loader *loader, ldr_info *info) {
  if (!loader || !info) {
    errno = EINVAL;
    return 0;
  }
  const bool vca = loader->device_kind == LDR_DEVICE_VCA;
  ldr_info full{};
  full.device = loader->device_kind;
  full.colour = !vca && loader->params.colour != 0 ? 1u : 0u;
  full.passthrough = vca && loader->pass_vmem ? 1u : 0u;
  full.prescaler = vca && loader->prescale ? 1u : 0u;
  full.width = loader->params.width;
  full.height = loader->params.height;
  full.stride = full.passthrough ? full.width : qpix_align(full.width);
  full.scale = vca ? 0 : loader->scale;
  return hand_out("ldr_info_get", info, full, kInfoEnds);
}

}  // extern "C"
