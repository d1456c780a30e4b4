// What every load records for the application: the frame it delivered (its
// sequence number, the frames estimated as missed before it, its times) and
// the loader's totals, and the frame-interval estimate behind the missed
// count. Internal to the library (and to its white-box tests); the records
// the application sees are in <framefeed/loader.h>.
#ifndef FRAMEFEED_LDR_META_H
#define FRAMEFEED_LDR_META_H

#include <cstdint>

#include "framefeed/loader.h"

// The frame interval as the gaps between capture times show it (see
// ldr_frame_meta in loader.h for the rule and where it is wrong). All zero
// in a fresh record: nothing known.
typedef struct ldr_interval {
  uint64_t estimate;  // nanoseconds; 0 while unknown
  uint64_t run_min;   // the shortest gap of the current run
  uint32_t run;       // gaps in a row that spanned missed frames
} ldr_interval;

// Part of the loader record: all zero in a fresh one.
typedef struct ldr_track {
  ldr_frame_meta frame;  // the last frame delivered (when delivered > 0); its size member unused
  uint8_t asking;        // a load since then asked for the next frame, at asked_ns
  uint64_t asked_ns;     // monotonic clock, the driver's clock too
  ldr_interval interval;
  uint64_t delivered, missed, timeouts, wakes, failures;
} ldr_track;

namespace ldr_meta {

// Gaps in a row that span missed frames before the interval is taken to
// have grown.
inline constexpr uint32_t kSlowerAfter = 16;

// Frames of `interval` (rounded to the nearest, halves up) in gap.
inline uint64_t intervals_in(uint64_t gap, uint64_t interval) {
  return gap / interval + (gap % interval >= interval - interval / 2 ? 1 : 0);
}

// One gap between the capture times of two frames delivered one after the
// other (nanoseconds; 0 or below when the later time is not later): the
// frames estimated as missed in it, with the estimate updated. asked_ns:
// from the earlier frame's capture time to when a load asked for the later
// frame (0 when it asked before that capture time). Only gaps whose frame
// was asked for before the next one after the earlier frame fell due tell
// of a slower camera: a load that came later makes gaps of the
// application's.
inline uint64_t on_gap(ldr_interval &iv, int64_t gap_ns, int64_t asked_ns) {
  if (gap_ns <= 0) return 0;
  const uint64_t gap = static_cast<uint64_t>(gap_ns);
  if (iv.estimate == 0) {
    iv.estimate = gap;
    return 0;
  }
  uint64_t n = intervals_in(gap, iv.estimate);
  if (n <= 1) {
    iv.run = 0;
    // Clearly shorter: the frames come faster than the estimate, or the
    // estimate spanned a lost frame.
    if (gap < iv.estimate - iv.estimate / 4) {
      iv.estimate = gap;
    } else {
      const int64_t step = (gap_ns - static_cast<int64_t>(iv.estimate)) / 8;
      iv.estimate = static_cast<uint64_t>(static_cast<int64_t>(iv.estimate) + step);
    }
    return 0;
  }
  const uint64_t asked = asked_ns > 0 ? static_cast<uint64_t>(asked_ns) : 0;
  if (asked >= iv.estimate) return n - 1;  // the application came late
  iv.run_min = iv.run == 0 || gap < iv.run_min ? gap : iv.run_min;
  if (++iv.run >= kSlowerAfter) {  // the camera has slowed down
    iv.estimate = iv.run_min;
    iv.run = 0;
    n = intervals_in(gap, iv.estimate);
  }
  return n - 1;
}

}  // namespace ldr_meta

struct ldr_loader;

// A load begins: the first one after a frame was delivered notes when the
// next frame was asked for.
void ldr_meta_asking(ldr_loader *loader);

// A frame was delivered: records it (load return time delivered_ns, both on
// the realtime clock) and counts it.
void ldr_meta_delivered(ldr_loader *loader, uint64_t capture_ns, uint64_t timestamp,
                        uint64_t delivered_ns);

#endif
