// YUV4MPEG2 streams for the tests: written from planes, and read back into
// their header and frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace framefeed_test {

// A stream of header (the tags after "YUV4MPEG2 ") and frames, each the
// concatenated planes.
inline std::string y4m_stream(const std::string &tags,
                              const std::vector<std::vector<std::uint8_t>> &frames) {
  std::string s = "YUV4MPEG2 " + tags + "\n";
  for (const auto &f : frames) {
    s += "FRAME\n";
    s.append(f.begin(), f.end());
  }
  return s;
}

inline void write_bytes(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Y4m {
  std::string header;               // the header line without its '\n'
  std::vector<std::string> frames;  // each frame's planes
  bool tag(const std::string &t) const {
    return (" " + header + " ").find(" " + t + " ") != std::string::npos;
  }
};

// Splits a stream whose frames are frame_bytes long; false when it is not one.
inline bool split_y4m(const std::string &s, std::size_t frame_bytes, Y4m &out) {
  const std::size_t eol = s.find('\n');
  if (s.compare(0, 10, "YUV4MPEG2 ") != 0 || eol == std::string::npos) return false;
  out.header = s.substr(0, eol);
  out.frames.clear();
  for (std::size_t at = eol + 1; at < s.size();) {
    const std::size_t line = s.find('\n', at);
    if (line == std::string::npos || s.compare(at, 5, "FRAME") != 0) return false;
    at = line + 1;
    if (s.size() - at < frame_bytes) return false;
    out.frames.push_back(s.substr(at, frame_bytes));
    at += frame_bytes;
  }
  return true;
}

}  // namespace framefeed_test
