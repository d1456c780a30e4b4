// framefeed-grab: formatting and the statistics of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace grab {

// "2024-06-01T10:00:00.123456789Z" for nanoseconds since the epoch.
std::string iso8601_utc(std::uint64_t ns);

// "33.333 ms" for a signed difference of nanoseconds.
std::string milliseconds(std::int64_t ns);

// "[#####-----] 5/10", bar width characters wide.
std::string progress_bar(int done, int total, int width);

// A JSON string literal (quotes and escapes included).
std::string json_string(const std::string &text);

// What the capture side knows of each frame: its capture time, when the load
// returned it, and whether it went to the writers.
class CaptureStats {
 public:
  struct Frame {
    std::int64_t interval = 0;  // to the previous frame's capture time (0 for the first)
  };
  // delivered_ns: realtime clock when the load returned the frame; missed:
  // the frames the camera made in the gap before it that the tool never saw.
  Frame add(std::uint64_t capture_ns, std::uint64_t delivered_ns, std::uint32_t missed);
  void dropped() { ++dropped_; }

  int frames() const { return frames_; }
  int missed() const { return missed_; }
  int dropped_count() const { return dropped_; }
  double span_s() const;
  double rate() const;  // frames per second from the capture times, 0 when unknown
  std::int64_t interval_min() const { return min_; }
  std::int64_t interval_max() const { return max_; }
  // Capture-to-delivery latency at a quantile q in [0, 1].
  std::int64_t latency(double q) const;

  // "30 frames in 0.967 s: 30.00 frames/s, 0 missed, 0 dropped; interval
  // min 33.301 ms, max 33.371 ms; latency median 1.200 ms, p99 2.000 ms"
  std::string summary() const;

 private:
  int frames_ = 0, missed_ = 0, dropped_ = 0;
  std::uint64_t first_ = 0, last_ = 0;
  std::int64_t min_ = 0, max_ = 0;
  std::vector<std::int64_t> latencies_;
};

// The writers' side: files, bytes and the time spent writing them.
struct WriteStats {
  int files = 0;
  std::uint64_t bytes = 0;
  std::int64_t busy_ns = 0;  // summed over the writer threads
  int threads = 1;
  const char *unit = "file";  // what is written: files, or frames of one stream
  // "wrote 30 files (17.8 MB), 12.345 ms each, up to 648.1 files/s on 8 threads"
  std::string summary() const;
  double files_per_second() const;  // what the threads can write, 0 when unknown
};

}  // namespace grab
