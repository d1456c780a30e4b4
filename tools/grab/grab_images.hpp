// framefeed-grab: image files and the contact sheet.
//
// Every file is written under a temporary name in its folder and renamed to
// its own name only when complete, so that a failed write (a full disk, say)
// leaves no truncated image behind: the temporary file is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <framefeed/framefeed.hpp>

namespace grab {

struct Written {
  std::string error;        // empty on success, else the reason
  std::uint64_t bytes = 0;  // size of the complete file
};

// PNG compression: zlib level 0 (none) to 9 (smallest, slowest). Levels up
// to 2 also choose the row filters for speed.
constexpr int kDefaultPngLevel = 1;

// An image of interleaved samples, channels bytes a pixel (1: grey; 3: R, G,
// B), its rows stride bytes apart: what a PNG file takes row by row.
struct Pixels {
  const std::uint8_t *data = nullptr;
  int width = 0, height = 0, channels = 1;
  std::size_t stride = 0;
  const std::uint8_t *row(int y) const { return data + static_cast<std::size_t>(y) * stride; }
};

// A luma plane as a grey image, without a copy.
Pixels grey_pixels(const framefeed::PlaneView &luma);

// The RGB image of a colour frame in one buffer, R, G, B side by side, made
// by the packed converter in one call.
class RgbImage {
 public:
  // Converts frame's 4:2:2 planes; empty when done, else the reason.
  std::string convert(const framefeed::Frame &frame);
  Pixels pixels() const;

 private:
  std::vector<std::uint8_t> bytes_;
  int width_ = 0, height_ = 0;
};

Written write_pgm(const std::string &path, const framefeed::PlaneView &luma);
Written write_png(const std::string &path, const Pixels &image, int level);

// One PNG with the frames in a grid of reduced copies (tiles), row by row:
// at most kMaxTiles tiles (the first frames), each at most 320 pixels wide,
// the sheet at most 4096 pixels wide.
class ContactSheet {
 public:
  static constexpr int kMaxTiles = 256;
  // frames: how many tiles the grid has room for; channels 1 (grey) or 3 (RGB).
  ContactSheet(int frames, int frame_width, int frame_height, int channels);
  // Puts frame index into its tile; image has the sheet's channels. Tiles
  // do not overlap, so different frames may be added from different threads
  // at once.
  void add(int index, const Pixels &image);
  Written write(const std::string &path, int level) const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int columns_, rows_, step_, tile_w_, tile_h_, channels_, width_, height_;
  std::vector<std::uint8_t> pixels_;  // interleaved, width_ * channels_ per row
};

}  // namespace grab
