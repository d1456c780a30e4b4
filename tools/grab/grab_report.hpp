// framefeed-grab: what the run prints on standard output, as lines, as a
// progress bar or as JSON objects (one per frame, one for the summary).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "grab_support.hpp"

namespace grab {

struct FrameLine {
  int index;
  int width, height, stride, scale;
  std::uint64_t capture_ns;
  std::int64_t interval_ns;  // 0 for the first frame
  int missed;                // frames missed just before this one
  std::uint64_t sequence;    // the library's: delivered and missed frames before this one
  std::int64_t latency_ns;   // capture to delivery
  std::string path;
  bool dropped;        // not written: the queue was full (--drop)
  std::string device;  // a run on several devices: the frame's, else ""
};

struct RunSummary {
  std::string device, requested, delivered;  // delivered "" before the first frame
  const CaptureStats *capture;
  WriteStats writes;
  int queue_waits;  // frames that met a full queue
  bool interrupted;
  bool several;  // one of several devices: its line names it, the writes come once
};

class Report {
 public:
  enum class Mode { lines, bar, json };
  // text: "auto", "lines", "bar" or "json"; auto is the bar on a terminal.
  static Mode mode_of(const std::string &text, bool terminal);

  // out: where the lines go (standard error when the frames take standard output).
  Report(Mode mode, int frames, std::FILE *out = stdout)
      : mode_(mode), frames_(frames), out_(out) {}

  void header(int frames, const std::string &device, const std::string &size,
              const std::string &folder);
  void frame(const FrameLine &f);
  // A line of the tool's own on standard error, off the progress bar.
  void notice(const std::string &text);
  // Ends a progress bar's line, so that an explanation starts on its own.
  void interrupt_line();
  void summary(const RunSummary &s);
  // The writes of a run on several devices, after their summaries.
  void writes(const WriteStats &w);

 private:
  Mode mode_;
  int frames_;
  std::FILE *out_;
  int shown_ = 0;  // frames on the bar
  bool bar_open_ = false;
};

}  // namespace grab
