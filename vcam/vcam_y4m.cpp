// YUV4MPEG2 clips: a header line of tags, then frames, each a FRAME line
// and the unpadded planes (Y, then Cb and Cr unless the clip is mono).
//
// The file is checked from end to end when it is opened (every FRAME line
// and that every frame is complete), and read one frame at a time while it
// plays. Frame k lies at a computed offset when every FRAME line has the
// same length (as every writer makes them); otherwise the frames are
// stepped through from the first.
#define _FILE_OFFSET_BITS 64  // clips of more than 2 GB on 32-bit systems

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vcam_clip.h"

namespace vcam {
namespace {

constexpr int kMaxLine = 1024;  // header and FRAME lines

enum class Chroma { mono, c420, c422, c444 };

struct Format {
  long width = 0, height = 0;
  Chroma chroma = Chroma::c420;  // the format's default
  bool limited = true;           // the format's default range
  std::int32_t rate_num = 0, rate_den = 0;
};

// One line, its '\n' included; false at the end of the file or after
// kMaxLine bytes without one.
bool read_line(std::FILE *f, std::string &line) {
  line.clear();
  for (int c; (c = std::fgetc(f)) != EOF;) {
    line += static_cast<char>(c);
    if (c == '\n') return true;
    if (line.size() >= kMaxLine) return false;
  }
  return false;
}

bool whole(const std::string &s, long lo, long hi, long &out) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (end != s.c_str() + s.size() || errno || v < lo || v > hi)
    return false;  // a NUL ends no number
  out = v;
  return true;
}

// "N:D" with both parts whole numbers.
bool ratio(const std::string &s, long &num, long &den) {
  const std::size_t colon = s.find(':');
  return colon != std::string::npos && whole(s.substr(0, colon), 0, INT32_MAX, num) &&
         whole(s.substr(colon + 1), 0, INT32_MAX, den);
}

bool colour_space(const std::string &c, Chroma &out, std::string &error) {
  static const struct {
    const char *name;
    Chroma chroma;
  } known[] = {{"mono", Chroma::mono},    {"444", Chroma::c444}, {"422", Chroma::c422},
               {"420jpeg", Chroma::c420}, {"420", Chroma::c420}, {"420mpeg2", Chroma::c420},
               {"420paldv", Chroma::c420}};
  for (const auto &k : known) {
    if (c == k.name) {
      out = k.chroma;
      return true;
    }
  }
  const std::string shown = printable(c);
  if (c.find("alpha") != std::string::npos)
    error = text("colour space C%s has an alpha plane, which the camera does not replay",
                 shown.c_str());
  else if (c.find('p') != std::string::npos || c == "mono16")
    error = text("colour space C%s has more than 8 bits per sample; the camera replays 8 bits",
                 shown.c_str());
  else
    error = text(
        "colour space C%s is not one the camera replays (Cmono, C444, C422, C420jpeg, "
        "C420, C420mpeg2, C420paldv)",
        shown.c_str());
  return false;
}

// The header line's tags into fmt; false with the reason.
bool parse_header(const std::string &line, Format &fmt, std::string &error) {
  bool has_w = false, has_h = false;
  std::size_t pos = 9;  // after "YUV4MPEG2"
  while (pos < line.size()) {
    const std::size_t end = line.find_first_of(" \n", pos);
    const std::string tag = line.substr(pos, end - pos);
    pos = end == std::string::npos ? line.size() : end + 1;
    if (tag.empty()) continue;
    const std::string value = tag.substr(1);
    long a = 0, b = 0;
    switch (tag[0]) {
      case 'W':
      case 'H':
        if (!whole(value, 1, kMaxSide, a)) {
          error = text("%s: the %s must be 1 to %ld", printable(tag).c_str(),
                       tag[0] == 'W' ? "width" : "height", kMaxSide);
          return false;
        }
        (tag[0] == 'W' ? fmt.width : fmt.height) = a;
        (tag[0] == 'W' ? has_w : has_h) = true;
        break;
      case 'F':
        if (!ratio(value, a, b) || (a == 0) != (b == 0)) {
          error = text("%s is not a frame rate (F followed by N:D)", printable(tag).c_str());
          return false;
        }
        fmt.rate_num = static_cast<std::int32_t>(a);  // F0:0: the clip states no rate
        fmt.rate_den = static_cast<std::int32_t>(b);
        break;
      case 'I':
        if (value != "p" && value != "?") {
          error = text("%s: only progressive clips (Ip) replay, not interlaced ones",
                       printable(tag).c_str());
          return false;
        }
        break;
      case 'A':
        if (!ratio(value, a, b)) {
          error =
              text("%s is not a pixel aspect ratio (A followed by N:D)", printable(tag).c_str());
          return false;
        }
        break;
      case 'C':
        if (!colour_space(value, fmt.chroma, error)) return false;
        break;
      case 'X':
        if (value == "COLORRANGE=FULL") fmt.limited = false;
        if (value == "COLORRANGE=LIMITED") fmt.limited = true;
        break;
      default:
        break;  // tags of other writers
    }
  }
  if (!has_w || !has_h) {
    error = has_w ? "the header has no height (H)" : "the header has no width (W)";
    return false;
  }
  return scene_size_allowed(fmt.width, fmt.height, error);
}

class Y4mClip final : public Clip {
 public:
  Y4mClip(const std::string &path, std::FILE *f, const Format &fmt) : Clip(path), f_(f), fmt_(fmt) {
    rate_num = fmt.rate_num;
    rate_den = fmt.rate_den;
    const long w = fmt.width, h = fmt.height;
    switch (fmt.chroma) {
      case Chroma::mono:
        break;
      case Chroma::c420:
        cw_ = (w + 1) / 2;
        ch_ = (h + 1) / 2;
        break;
      case Chroma::c422:
        cw_ = (w + 1) / 2;
        ch_ = h;
        break;
      case Chroma::c444:
        cw_ = w;
        ch_ = h;
        break;
    }
    frame_bytes_ = static_cast<std::int64_t>(w) * h + 2 * static_cast<std::int64_t>(cw_) * ch_;
    row_.resize(static_cast<std::size_t>(w));
    // Limited range to full: Y' = (Y - 16) * 255 / 219, C' = (C - 128) * 255 / 224 + 128.
    for (int v = 0; v < 256; ++v) {
      luma_[v] = chroma_[v] = static_cast<std::uint8_t>(v);
      if (!fmt.limited) continue;
      luma_[v] =
          static_cast<std::uint8_t>(std::clamp(std::lround((v - 16) * 255.0 / 219.0), 0L, 255L));
      chroma_[v] = static_cast<std::uint8_t>(
          std::clamp(std::lround((v - 128) * 255.0 / 224.0) + 128, 0L, 255L));
    }
  }
  ~Y4mClip() override { std::fclose(f_); }

  // Walks every frame from the first at offset data; false with the reason
  // when one is malformed or incomplete.
  bool scan(std::int64_t data, std::string &error) {
    struct stat st;  // a regular file: open_scene_file refuses the others
    if (fstat(fileno(f_), &st) != 0) {
      error = std::strerror(errno);
      return false;
    }
    const std::int64_t size = st.st_size;
    data_ = data;
    std::int64_t offset = data;
    std::string line;
    while (offset < size) {
      if (frames_ == INT_MAX) {
        error = "more frames than the camera counts";
        return false;
      }
      if (!frame_line(offset, line)) {
        error = text("frame %d does not begin with a FRAME line", frames_);
        return false;
      }
      const auto line_len = static_cast<std::int64_t>(line.size());
      if (frames_ == 0) line_len_ = line_len;
      if (line_len != line_len_) line_len_ = 0;
      const std::int64_t have = size - offset - line_len;
      if (have < frame_bytes_) {
        error = text("truncated: frame %d has %lld of its %lld bytes", frames_,
                     static_cast<long long>(have), static_cast<long long>(frame_bytes_));
        return false;
      }
      offset += line_len + frame_bytes_;
      ++frames_;
    }
    if (frames_ == 0) {
      error = "the clip has no frames";
      return false;
    }
    cursor_index_ = 0;
    cursor_offset_ = data_;
    return true;
  }

 protected:
  bool read(int index, Picture &out, std::string &error) override {
    std::int64_t offset = 0;
    if (!locate(index, offset)) return io_failure(index, error);
    // stdio may still hold bytes that the file no longer has.
    struct stat st;
    std::string line;
    if (fstat(fileno(f_), &st) != 0 || !frame_line(offset, line) ||
        st.st_size < offset + static_cast<std::int64_t>(line.size()) + frame_bytes_)
      return io_failure(index, error);
    const int w = static_cast<int>(fmt_.width), h = static_cast<int>(fmt_.height);
    out.width = w;
    out.height = h;
    out.ycc.resize(static_cast<std::size_t>(w) * h * 3);
    std::uint8_t *ycc = out.ycc.data();
    for (int y = 0; y < h; ++y) {
      if (std::fread(row_.data(), 1, static_cast<std::size_t>(w), f_) !=
          static_cast<std::size_t>(w))
        return io_failure(index, error);
      std::uint8_t *px = ycc + static_cast<std::size_t>(y) * w * 3;
      for (int x = 0; x < w; ++x) px[3 * x] = luma_[row_[x]];
    }
    if (fmt_.chroma == Chroma::mono) {
      for (std::size_t i = 0; i < out.ycc.size(); i += 3) ycc[i + 1] = ycc[i + 2] = 128;
      return true;
    }
    // Chroma of a coarser grid goes to every pixel it covers.
    const int xs = cw_ < w ? 1 : 0, ys = ch_ < h ? 1 : 0;
    for (int plane = 1; plane <= 2; ++plane) {
      for (int cy = 0; cy < ch_; ++cy) {
        if (std::fread(row_.data(), 1, static_cast<std::size_t>(cw_), f_) !=
            static_cast<std::size_t>(cw_))
          return io_failure(index, error);
        for (int y = cy << ys; y < std::min(h, (cy + 1) << ys); ++y) {
          std::uint8_t *px = ycc + static_cast<std::size_t>(y) * w * 3 + plane;
          for (int x = 0; x < w; ++x) px[3 * x] = chroma_[row_[x >> xs]];
        }
      }
    }
    return true;
  }

 private:
  // The FRAME line at offset, the file then positioned after it.
  bool frame_line(std::int64_t offset, std::string &line) {
    if (fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0 || !read_line(f_, line)) return false;
    return line.compare(0, 5, "FRAME") == 0 && (line[5] == ' ' || line[5] == '\n');
  }

  bool locate(int index, std::int64_t &offset) {
    if (line_len_ > 0) {
      offset = data_ + index * (line_len_ + frame_bytes_);
      return true;
    }
    if (index < cursor_index_) {
      cursor_index_ = 0;
      cursor_offset_ = data_;
    }
    std::string line;
    while (cursor_index_ < index) {
      if (!frame_line(cursor_offset_, line)) return false;
      cursor_offset_ += static_cast<std::int64_t>(line.size()) + frame_bytes_;
      ++cursor_index_;
    }
    offset = cursor_offset_;
    return true;
  }

  bool io_failure(int index, std::string &error) {
    error = std::ferror(f_) ? text("frame %d cannot be read: %s", index, std::strerror(errno))
                            : text("frame %d cannot be read: the file ends before it", index);
    std::clearerr(f_);
    return false;
  }

  std::FILE *f_;
  Format fmt_;
  int cw_ = 0, ch_ = 0;           // chroma plane size
  std::int64_t frame_bytes_ = 0;  // planes of one frame
  std::int64_t data_ = 0;         // offset of the first FRAME line
  std::int64_t line_len_ = 0;     // length of every FRAME line, 0 when they differ
  int cursor_index_ = 0;          // a frame whose FRAME line is at cursor_offset_
  std::int64_t cursor_offset_ = 0;
  std::vector<std::uint8_t> row_;
  std::uint8_t luma_[256], chroma_[256];  // range expansion
};

}  // namespace

bool is_y4m(const std::string &path) {
  std::string error;
  std::FILE *f = open_scene_file(path, error);
  if (!f) return false;
  char sig[10] = {};
  const bool yes = std::fread(sig, 1, sizeof sig, f) == sizeof sig &&
                   std::memcmp(sig, "YUV4MPEG2", 9) == 0 && (sig[9] == ' ' || sig[9] == '\n');
  std::fclose(f);
  return yes;
}

std::unique_ptr<Clip> open_y4m(const std::string &path, std::string &error) {
  std::FILE *f = open_scene_file(path, error);
  if (!f) return nullptr;
  std::string line;
  Format fmt;
  const bool whole_line = read_line(f, line);
  if (line.compare(0, 9, "YUV4MPEG2") != 0 ||
      (line.size() > 9 && line[9] != ' ' && line[9] != '\n')) {
    std::fclose(f);
    error = "not a YUV4MPEG2 file (it does not begin with \"YUV4MPEG2 \")";
    return nullptr;
  }
  if (!whole_line) {
    std::fclose(f);
    error = text("the header line has no end within %d bytes", kMaxLine);
    return nullptr;
  }
  if (!parse_header(line, fmt, error)) {
    std::fclose(f);
    return nullptr;
  }
  auto clip = std::make_unique<Y4mClip>(path, f, fmt);  // owns f from here
  if (!clip->scan(static_cast<std::int64_t>(line.size()), error)) return nullptr;
  if (!clip->frame(0, error)) return nullptr;
  return clip;
}

}  // namespace vcam
