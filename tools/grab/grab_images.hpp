// framefeed-grab: image files and the contact sheet.
//
// Every file is written under a temporary name in its folder and renamed to
// its own name only when complete, so that a failed write (a full disk, say)
// leaves no truncated image behind: the temporary file is removed.
#pragma once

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

Written write_pgm(const std::string &path, const framefeed::PlaneView &luma);
Written write_png_gray(const std::string &path, const framefeed::PlaneView &luma, int level);
Written write_png_rgb(const std::string &path, const framefeed::PlaneView &r,
                      const framefeed::PlaneView &g, const framefeed::PlaneView &b, int level);

// One PNG with the frames in a grid of reduced copies (tiles), row by row:
// at most kMaxTiles tiles (the first frames), each at most 320 pixels wide,
// the sheet at most 4096 pixels wide.
class ContactSheet {
 public:
  static constexpr int kMaxTiles = 256;
  // frames: how many tiles the grid has room for; channels 1 (grey) or 3 (RGB).
  ContactSheet(int frames, int frame_width, int frame_height, int channels);
  // Puts frame index into its tile; planes[0..channels-1] (luma, or R, G, B).
  // Tiles do not overlap, so different frames may be added from different
  // threads at once.
  void add(int index, const framefeed::PlaneView *planes);
  Written write(const std::string &path, int level) const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int columns_, rows_, step_, tile_w_, tile_h_, channels_, width_, height_;
  std::vector<std::uint8_t> pixels_;  // interleaved, width_ * channels_ per row
};

}  // namespace grab
