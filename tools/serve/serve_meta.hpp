// framefeed-serve: what the tool knows of each frame beyond its planes, and
// of the camera's pace. The one place that learns it.
#pragma once

#include <cstdint>

#include <framefeed/framefeed.hpp>

namespace serve {

struct FrameFacts {
  std::uint64_t sequence = 0;      // 0 for the first frame, counting missed frames too
  std::uint32_t missed = 0;        // since the frame before
  std::uint64_t capture_ns = 0;    // realtime clock
  std::uint64_t delivered_ns = 0;  // realtime clock when the load returned
  std::int64_t interval_ns = 0;    // the camera's frame interval; 0 while unknown
};

// Counts frames from their capture times: a gap of more than one and a half
// intervals holds missed frames (the gap in intervals, rounded, less one).
// The interval is the smallest gap of the recent ones, as the camera's pace
// is steady and a late frame only makes one gap longer.
class FrameCounter {
 public:
  FrameFacts next(const framefeed::Frame &frame, std::uint64_t delivered_ns) {
    FrameFacts f;
    f.capture_ns = frame.timestamp_ns();
    f.delivered_ns = delivered_ns;
    if (count_ > 0 && f.capture_ns > last_) {
      const std::int64_t gap = static_cast<std::int64_t>(f.capture_ns - last_);
      recent_[slot_++ % kRecent] = gap;
      std::int64_t smallest = 0;
      for (std::int64_t g : recent_)
        if (g > 0 && (smallest == 0 || g < smallest)) smallest = g;
      interval_ = smallest;
      if (gap * 2 > interval_ * 3)
        f.missed = static_cast<std::uint32_t>((gap + interval_ / 2) / interval_ - 1);
    }
    sequence_ += count_ > 0 ? 1 + f.missed : 0;
    f.sequence = sequence_;
    f.interval_ns = interval_;
    last_ = f.capture_ns;
    ++count_;
    return f;
  }

 private:
  static constexpr int kRecent = 16;
  std::int64_t recent_[kRecent] = {};
  unsigned slot_ = 0;
  std::uint64_t count_ = 0, sequence_ = 0, last_ = 0;
  std::int64_t interval_ = 0;
};

}  // namespace serve
