/*
 * Prints a run's progress and results to one output stream, in a form fixed when the object is
 * made: text lines, a bar redrawn in place, or one JSON object per line. The caller gives a header
 * when a device's size is known, then one call per frame, then the summaries. The bar leaves its
 * line unfinished and bar_open_ remembers that, so notices and summaries first close the line.
 * Methods that print to the stream flush it, which keeps its text in order with messages on
 * standard error.
 */
#include "grab_report.hpp"

#include <cstdio>
#include <iostream>

namespace grab {

Report::Mode Report::mode_of(const std::string &text, bool terminal) {
  if (text == "json") return Mode::json;
  if (text == "bar" || (text == "auto" && terminal)) return Mode::bar;
  // Reached for "lines", for "auto" away from a terminal, and for a text that matches none of the
  // names.
  return Mode::lines;
}

void Report::header(int frames, const std::string &device, const std::string &size,
                    const std::string &folder) {
  if (mode_ == Mode::json) return;
  std::fprintf(out_, "grabbing %d frame%s from %s at %s into %s\n", frames, frames == 1 ? "" : "s",
               device.c_str(), size.c_str(), folder.c_str());
  std::fflush(out_);
}

void Report::frame(const FrameLine &f) {
  switch (mode_) {
    case Mode::bar:
      // The carriage return draws over the previous bar. shown_ counts the frames of all devices
      // together, since f.index starts at 0 for each: two devices of 30 frames fill one bar of 60.
      std::fprintf(out_, "\r%s", progress_bar(++shown_, frames_, 40).c_str());
      bar_open_ = true;
      break;
    case Mode::lines:
      std::fprintf(out_, "frame %d  ", f.index);
      if (!f.device.empty()) std::fprintf(out_, "%s  ", f.device.c_str());
      std::fprintf(out_, "%dx%d  stride %d  %s  interval %s", f.width, f.height, f.stride,
                   iso8601_utc(f.capture_ns).c_str(),
                   f.index == 0 ? "-" : milliseconds(f.interval_ns).c_str());
      if (f.scale != 0) std::fprintf(out_, "  scale %d", f.scale);
      if (f.missed > 0) std::fprintf(out_, "  missed %d", f.missed);
      if (f.dropped) std::fprintf(out_, "  dropped");
      std::fprintf(out_, "\n");
      break;
    case Mode::json:
      std::fprintf(out_, "{\"type\":\"frame\",");
      if (!f.device.empty()) std::fprintf(out_, "\"device\":%s,", json_string(f.device).c_str());
      std::fprintf(out_,
                   "\"frame\":%d,\"width\":%d,\"height\":%d,\"stride\":%d,"
                   "\"scale\":%d,\"capture_ns\":%llu,\"capture_time\":%s,\"interval_ns\":",
                   f.index, f.width, f.height, f.stride, f.scale,
                   static_cast<unsigned long long>(f.capture_ns),
                   json_string(iso8601_utc(f.capture_ns)).c_str());
      // null tells a first frame, which has no predecessor, from a measured interval of 0.
      if (f.index == 0)
        std::fprintf(out_, "null");
      else
        std::fprintf(out_, "%lld", static_cast<long long>(f.interval_ns));
      std::fprintf(out_,
                   ",\"sequence\":%llu,\"missed\":%d,\"latency_ns\":%lld,\"dropped\":%s,"
                   "\"file\":%s}\n",
                   static_cast<unsigned long long>(f.sequence), f.missed,
                   static_cast<long long>(f.latency_ns), f.dropped ? "true" : "false",
                   f.dropped ? "null" : json_string(f.path).c_str());
      break;
  }
  // The bar has no newline, so without this flush a line-buffered terminal would not show it.
  std::fflush(out_);
}

void Report::notice(const std::string &text) {
  interrupt_line();
  std::cerr << "framefeed-grab: " << text << "\n";
}

// A second call does nothing, since bar_open_ is cleared; the next frame() draws the bar anew on
// the line below.
void Report::interrupt_line() {
  if (!bar_open_) return;
  std::fprintf(out_, "\n");
  std::fflush(out_);
  bar_open_ = false;
}

void Report::summary(const RunSummary &s) {
  interrupt_line();
  const CaptureStats &c = *s.capture;
  if (mode_ != Mode::json) {
    // With several devices the write totals belong to the pool they share, so they are left to
    // writes(); a single device gets them on its own line.
    if (s.several)
      std::fprintf(out_, "%s%s: %s\n", s.interrupted ? "interrupted: " : "", s.device.c_str(),
                   c.summary().c_str());
    else
      std::fprintf(out_, "%s%s; %s\n", s.interrupted ? "interrupted: " : "", c.summary().c_str(),
                   s.writes.summary().c_str());
    std::fflush(out_);
    return;
  }
  // Each device's object carries the same shared write totals, so files and bytes must not be
  // added up across objects. The time per file is 0 when there are no files; 90000000 ns busy over
  // 30 files gives 3000000.
  std::fprintf(
      out_,
      "{\"type\":\"summary\",\"device\":%s,\"requested\":%s,\"delivered\":%s,\"frames\":%d,"
      "\"missed\":%d,\"dropped\":%d,\"queue_waits\":%d,\"span_s\":%.9f,\"rate_fps\":%.3f,"
      "\"interval_min_ns\":%lld,\"interval_max_ns\":%lld,\"latency_median_ns\":%lld,"
      "\"latency_p99_ns\":%lld,\"files\":%d,\"bytes\":%llu,\"write_ns_per_file\":%lld,"
      "\"writers\":%d,\"write_files_per_s\":%.1f,\"interrupted\":%s}\n",
      json_string(s.device).c_str(), json_string(s.requested).c_str(),
      s.delivered.empty() ? "null" : json_string(s.delivered).c_str(), c.frames(), c.missed(),
      c.dropped_count(), s.queue_waits, c.span_s(), c.rate(),
      static_cast<long long>(c.interval_min()), static_cast<long long>(c.interval_max()),
      static_cast<long long>(c.latency(0.5)), static_cast<long long>(c.latency(0.99)),
      s.writes.files, static_cast<unsigned long long>(s.writes.bytes),
      static_cast<long long>(s.writes.files ? s.writes.busy_ns / s.writes.files : 0),
      s.writes.threads, s.writes.files_per_second(), s.interrupted ? "true" : "false");
  std::fflush(out_);
}

void Report::writes(const WriteStats &w) {
  if (mode_ == Mode::json) return;  // every summary object holds the run's writes
  std::fprintf(out_, "%s\n", w.summary().c_str());
  std::fflush(out_);
}

}  // namespace grab
