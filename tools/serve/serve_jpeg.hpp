// framefeed-serve: JPEG pictures straight from a frame's planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <framefeed/values.hpp>

namespace serve {

// One encoded frame, shared by every viewer that is sent it.
struct Jpeg {
  std::vector<std::uint8_t> bytes;
  int width = 0, height = 0;
  std::uint64_t capture_ns = 0;  // realtime clock
  std::uint64_t sequence = 0;
  std::int64_t encode_ns = 0;
};
using JpegRef = std::shared_ptr<const Jpeg>;

// TurboJPEG compressor with a scratch buffer of the largest picture of its
// size. The camera's planes are full-range BT.601 YCbCr, which is what JFIF
// stores: luma alone becomes a greyscale JPEG, luma with 4:2:2 chroma a
// 4:2:2 one, each read in place at its own stride.
class JpegEncoder {
 public:
  explicit JpegEncoder(int quality);
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder &) = delete;
  JpegEncoder &operator=(const JpegEncoder &) = delete;

  // cb and cr: empty views for a greyscale picture, else planes of
  // (luma.width + 1) / 2 samples by luma.height rows. False (with the reason
  // in error()) when TurboJPEG refuses.
  bool encode(const framefeed::PlaneView &luma, const framefeed::PlaneView &cb,
              const framefeed::PlaneView &cr, std::vector<std::uint8_t> &out);
  const std::string &error() const { return error_; }

 private:
  void *handle_ = nullptr;
  int quality_;
  unsigned char *scratch_ = nullptr;
  unsigned long scratch_size_ = 0;
  std::string error_;
};

}  // namespace serve
