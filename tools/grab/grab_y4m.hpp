// framefeed-grab: one YUV4MPEG2 stream instead of image files.
//
// The stream is "YUV4MPEG2 W.. H.. F.. Ip A1:1 Cmono|C422 XCOLORRANGE=FULL"
// (the camera's YCbCr is full range), then per frame a FRAME line and the
// planes without padding: luma, and for colour Cb and Cr at half width
// (rounded up). F is the rate given, or else the rate that the capture times
// of the first frames show, as an exact ratio: those frames wait in memory
// until it is known (at most kMeasureFrames of them, and kMeasureBytes).
//
// A failed write (a full disk, a reader that went away) is the stream's
// end: a file is cut back to its complete frames, and every later frame is
// refused with the same reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <framefeed/framefeed.hpp>

#include "grab_images.hpp"

namespace grab {

struct Ratio {
  std::int64_t num = 0, den = 1;
};

// A frame rate as the ratio a stream states: whole rates and the
// 1000/1001 rates of television as they are, others to a thousandth.
Ratio rate_ratio(double fps);

class Y4mStream {
 public:
  static constexpr int kMeasureFrames = 10;
  static constexpr std::size_t kMeasureBytes = 32u << 20;

  // path: a file, or "-" for standard output. rate_fps above 0 is the
  // stream's rate; otherwise it is measured, and fallback_fps taken when
  // the frames cannot tell (a single frame).
  Y4mStream(std::string path, bool colour, double rate_fps, double fallback_fps);
  ~Y4mStream();
  Y4mStream(const Y4mStream &) = delete;
  Y4mStream &operator=(const Y4mStream &) = delete;

  // Creates (or truncates) the file; the reason when it cannot. A file it
  // created and never wrote a frame into is removed again.
  std::string open();

  // Adds a frame: planes[0] luma, and for colour planes[1] Cb and planes[2]
  // Cr (half width, rounded down, as the library delivers them). Frames come
  // in order, from one thread.
  Written add(const framefeed::PlaneView *planes, std::uint64_t capture_ns);
  // Writes what waits, closes the file; the first failure is the answer.
  Written finish();

  // "standard output" or the file's name.
  std::string name() const;
  // The ratio the header states, once it is written.
  Ratio rate() const { return rate_; }
  // Complete frames in the stream, and its bytes.
  int frames() const { return frames_; }
  std::uint64_t bytes() const { return complete_; }

 private:
  struct Waiting {
    std::vector<std::uint8_t> bytes;  // FRAME line and planes
    std::uint64_t capture_ns;
  };
  Written write_header_and_waiting();
  Written write(const std::uint8_t *data, std::size_t size);
  void frame_bytes(const framefeed::PlaneView *planes, std::vector<std::uint8_t> &out) const;
  void remove_if_empty();

  std::string path_;
  bool colour_;
  double rate_fps_, fallback_fps_;
  int fd_ = -1;
  bool regular_ = false;        // a file that can be cut back
  bool created_ = false;        // the file is this run's own
  std::uint64_t complete_ = 0;  // bytes of the header and complete frames
  int width_ = 0, height_ = 0;
  int frames_ = 0;
  bool header_written_ = false;
  std::string failed_;  // the first failure
  Ratio rate_;
  std::vector<Waiting> waiting_;
  std::size_t waiting_bytes_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace grab
