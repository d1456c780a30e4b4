// framefeed-grab: formatting, frame statistics and image files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <framefeed/framefeed.hpp>

namespace grab {

// "2024-06-01T10:00:00.123456789Z" for nanoseconds since the epoch.
std::string iso8601_utc(std::uint64_t ns);

// "33.333 ms" for a signed difference of nanoseconds.
std::string milliseconds(std::int64_t ns);

// "[#####-----] 5/10", bar width characters wide.
std::string progress_bar(int done, int total, int width);

// Intervals between the timestamps of successive frames.
class FrameStats {
 public:
  // Adds a frame; returns its interval to the previous one (0 for the first).
  std::int64_t add(std::uint64_t timestamp_ns);
  int frames() const { return frames_; }
  // "30 frames in 0.967 s: 30.00 frames/s, interval min 33.301 ms, max 33.371 ms"
  std::string summary() const;

 private:
  int frames_ = 0;
  std::uint64_t first_ = 0, last_ = 0;
  std::int64_t min_ = 0, max_ = 0;
};

// Image files. Each returns an empty string, or the reason of the failure.
std::string write_pgm(const std::string &path, const framefeed::PlaneView &luma);
std::string write_png_gray(const std::string &path, const framefeed::PlaneView &luma);
std::string write_png_rgb(const std::string &path, const framefeed::PlaneView &r,
                          const framefeed::PlaneView &g, const framefeed::PlaneView &b);

// One PNG with the frames in a grid of reduced copies (tiles), row by row:
// at most kMaxTiles tiles (the first frames), each at most 320 pixels wide,
// the sheet at most 4096 pixels wide.
class ContactSheet {
 public:
  static constexpr int kMaxTiles = 256;
  // frames: how many tiles the grid has room for; channels 1 (grey) or 3 (RGB).
  ContactSheet(int frames, int frame_width, int frame_height, int channels);
  // Adds the next tile; planes[0..channels-1] (luma, or R, G, B).
  void add(const framefeed::PlaneView *planes);
  std::string write(const std::string &path) const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int columns_, rows_, step_, tile_w_, tile_h_, channels_, width_, height_;
  int next_ = 0;
  std::vector<std::uint8_t> pixels_;  // interleaved, width_ * channels_ per row
};

}  // namespace grab
