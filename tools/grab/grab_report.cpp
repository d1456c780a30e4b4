#include "grab_report.hpp"

#include <cstdio>
#include <iostream>

namespace grab {

Report::Mode Report::mode_of(const std::string &text, bool terminal) {
  if (text == "json") return Mode::json;
  if (text == "bar" || (text == "auto" && terminal)) return Mode::bar;
  return Mode::lines;
}

void Report::header(int frames, const std::string &device, const std::string &size,
                    const std::string &folder) {
  if (mode_ == Mode::json) return;
  std::printf("grabbing %d frame%s from %s at %s into %s\n", frames, frames == 1 ? "" : "s",
              device.c_str(), size.c_str(), folder.c_str());
  std::fflush(stdout);
}

void Report::frame(const FrameLine &f) {
  switch (mode_) {
    case Mode::bar:
      std::printf("\r%s", progress_bar(++shown_, frames_, 40).c_str());
      bar_open_ = true;
      break;
    case Mode::lines:
      std::printf("frame %d  ", f.index);
      if (!f.device.empty()) std::printf("%s  ", f.device.c_str());
      std::printf("%dx%d  stride %d  %s  interval %s", f.width, f.height, f.stride,
                  iso8601_utc(f.capture_ns).c_str(),
                  f.index == 0 ? "-" : milliseconds(f.interval_ns).c_str());
      if (f.scale != 0) std::printf("  scale %d", f.scale);
      if (f.missed > 0) std::printf("  missed %d", f.missed);
      if (f.dropped) std::printf("  dropped");
      std::printf("\n");
      break;
    case Mode::json:
      std::printf("{\"type\":\"frame\",");
      if (!f.device.empty()) std::printf("\"device\":%s,", json_string(f.device).c_str());
      std::printf(
          "\"frame\":%d,\"width\":%d,\"height\":%d,\"stride\":%d,"
          "\"scale\":%d,\"capture_ns\":%llu,\"capture_time\":%s,\"interval_ns\":",
          f.index, f.width, f.height, f.stride, f.scale,
          static_cast<unsigned long long>(f.capture_ns),
          json_string(iso8601_utc(f.capture_ns)).c_str());
      if (f.index == 0)
        std::printf("null");
      else
        std::printf("%lld", static_cast<long long>(f.interval_ns));
      std::printf(",\"missed\":%d,\"latency_ns\":%lld,\"dropped\":%s,\"file\":%s}\n", f.missed,
                  static_cast<long long>(f.latency_ns), f.dropped ? "true" : "false",
                  f.dropped ? "null" : json_string(f.path).c_str());
      break;
  }
  std::fflush(stdout);
}

void Report::notice(const std::string &text) {
  interrupt_line();
  std::cerr << "framefeed-grab: " << text << "\n";
}

void Report::interrupt_line() {
  if (!bar_open_) return;
  std::printf("\n");
  std::fflush(stdout);
  bar_open_ = false;
}

void Report::summary(const RunSummary &s) {
  interrupt_line();
  const CaptureStats &c = *s.capture;
  if (mode_ != Mode::json) {
    if (s.several)
      std::printf("%s%s: %s\n", s.interrupted ? "interrupted: " : "", s.device.c_str(),
                  c.summary().c_str());
    else
      std::printf("%s%s; %s\n", s.interrupted ? "interrupted: " : "", c.summary().c_str(),
                  s.writes.summary().c_str());
    std::fflush(stdout);
    return;
  }
  std::printf(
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
  std::fflush(stdout);
}

void Report::writes(const WriteStats &w) {
  if (mode_ == Mode::json) return;  // every summary object holds the run's writes
  std::printf("%s\n", w.summary().c_str());
  std::fflush(stdout);
}

}  // namespace grab
