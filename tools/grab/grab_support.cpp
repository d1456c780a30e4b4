#include "grab_support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace grab {

// Formats the whole seconds first and then puts the fraction in: 1500000000 becomes
// "1970-01-01T00:00:01Z" and then "1970-01-01T00:00:01.500000000Z".
std::string iso8601_utc(std::uint64_t ns) {
  using namespace std::chrono;
  // Whole seconds as a signed 64-bit count cover every unsigned nanosecond value.
  const sys_seconds secs{seconds{static_cast<std::int64_t>(ns / 1000000000u)}};
  const unsigned frac = static_cast<unsigned>(ns % 1000000000u);
  const sys_days day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{secs - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string out = text;
  // Nine padded digits keep the place value: 5 ns is ".000000005", not ".5".
  std::snprintf(text, sizeof text, ".%09u", frac);
  out.insert(out.size() - 1, text);
  return out;
}

std::string milliseconds(std::int64_t ns) {
  char text[48];
  const char *sign = ns < 0 ? "-" : "";
  // The magnitude is taken in unsigned arithmetic because negating the smallest signed value would
  // overflow. For -1500 ns it is 1500, which rounds to 2 us and prints as "-0.002 ms".
  const std::uint64_t mag =
      ns < 0 ? 0u - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  const std::uint64_t us = (mag + 500u) / 1000u;  // rounded to microseconds
  std::snprintf(text, sizeof text, "%s%llu.%03u ms", sign,
                static_cast<unsigned long long>(us / 1000u), static_cast<unsigned>(us % 1000u));
  return text;
}

std::string progress_bar(int done, int total, int width) {
  if (total < 1) total = 1;
  // Keeps filled between 0 and width; beyond that, width - filled would turn negative and become a
  // huge count in the append below.
  done = std::clamp(done, 0, total);
  // The product is formed in 64 bits, and the division rounds down, so the bar is full only at the
  // end: 29 of 30 fills 38 of 40.
  const int filled = static_cast<int>(static_cast<long long>(done) * width / total);
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(width - filled), '-');
  bar += "] " + std::to_string(done) + "/" + std::to_string(total);
  return bar;
}

std::string json_string(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, bytes of UTF-8 text are negative and would pass for control
    // characters; as unsigned they are copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

CaptureStats::Frame CaptureStats::add(std::uint64_t capture_ns, std::uint64_t delivered_ns,
                                      std::uint32_t missed) {
  Frame f;
  if (frames_ == 0) {
    first_ = capture_ns;
  } else {
    f.interval = static_cast<std::int64_t>(capture_ns - last_);
    if (frames_ == 1 || f.interval < min_) min_ = f.interval;
    if (frames_ == 1 || f.interval > max_) max_ = f.interval;
  }
  missed_ += static_cast<int>(missed);
  last_ = capture_ns;
  ++frames_;
  latencies_.push_back(static_cast<std::int64_t>(delivered_ns - capture_ns));
  return f;
}

double CaptureStats::span_s() const {
  return static_cast<double>(static_cast<std::int64_t>(last_ - first_)) / 1e9;
}

// Counts intervals, not frames: 31 frames spanning one second are 30 frames/s. A span that is zero
// or negative gives 0, which summary prints as unknown.
double CaptureStats::rate() const {
  const double span = span_s();
  return frames_ > 1 && span > 0 ? (frames_ - 1) / span : 0.0;
}

std::int64_t CaptureStats::latency(double q) const {
  if (latencies_.empty()) return 0;
  // Sorts a copy, since this method is const; each call costs a full sort, which suits the end of
  // a run better than each frame.
  std::vector<std::int64_t> sorted = latencies_;
  std::sort(sorted.begin(), sorted.end());
  // Nearest rank: the smallest value with at least q of the frames at or below it.
  std::size_t rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size()) + 0.999999);
  // For 30 frames, q = 0.5 gives rank 15 and q = 0.99 gives 30; q = 0 would give rank 0, so it is
  // raised to 1.
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

std::string CaptureStats::summary() const {
  if (frames_ == 0) return "0 frames";
  char counts[96];
  std::snprintf(counts, sizeof counts, "%d missed, %d dropped", missed_, dropped_);
  const std::string latency_text =
      "latency median " + milliseconds(latency(0.5)) + ", p99 " + milliseconds(latency(0.99));
  // A single frame leaves min_ and max_ at their initial 0, so no interval or rate is printed.
  if (frames_ == 1) return "1 frame (no interval), " + std::string(counts) + "; " + latency_text;
  char rate_text[64];
  if (rate() > 0)
    std::snprintf(rate_text, sizeof rate_text, "%.2f frames/s", rate());
  else
    std::snprintf(rate_text, sizeof rate_text, "rate unknown");
  char text[384];
  std::snprintf(text, sizeof text, "%d frames in %.3f s: %s, %s; interval min %s, max %s; %s",
                frames_, span_s(), rate_text, counts, milliseconds(min_).c_str(),
                milliseconds(max_).c_str(), latency_text.c_str());
  return text;
}

// An estimate for threads that are busy all the time, not the pace of the run: 8 threads at 10 ms
// a file give 800. Starting with 1e9 keeps the product in floating point, clear of integer
// overflow.
double WriteStats::files_per_second() const {
  if (files == 0 || busy_ns <= 0) return 0.0;
  return threads * 1e9 * files / static_cast<double>(busy_ns);
}

std::string WriteStats::summary() const {
  char text[192];
  // Returns before the division by files below.
  if (files == 0) return std::string("wrote no ") + unit + "s";
  const std::int64_t each = busy_ns / files;
  char size[32];
  // Units are decimal: 17800000 bytes print as "17.8 MB".
  if (bytes < 1000000)
    std::snprintf(size, sizeof size, "%.1f kB", static_cast<double>(bytes) / 1e3);
  else
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / 1e6);
  std::snprintf(text, sizeof text, "wrote %d %s%s (%s), %s each, up to %.1f %ss/s on %d %s", files,
                unit, files == 1 ? "" : "s", size, milliseconds(each).c_str(), files_per_second(),
                unit, threads, threads == 1 ? "thread" : "threads");
  return text;
}

}  // namespace grab
