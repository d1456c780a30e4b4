#include "grab_support.hpp"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace grab {

std::string iso8601_utc(std::uint64_t ns) {
  const std::int64_t secs = static_cast<std::int64_t>(ns / 1000000000u);
  const unsigned frac = static_cast<unsigned>(ns % 1000000000u);
  const std::int64_t days = secs / 86400, sod = secs % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%09uZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(sod / 3600),
                static_cast<long long>(sod / 60 % 60), static_cast<long long>(sod % 60), frac);
  return text;
}

std::string milliseconds(std::int64_t ns) {
  char text[48];
  const char *sign = ns < 0 ? "-" : "";
  const std::uint64_t mag =
      ns < 0 ? 0u - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  const std::uint64_t us = (mag + 500u) / 1000u;  // rounded to microseconds
  std::snprintf(text, sizeof text, "%s%llu.%03u ms", sign,
                static_cast<unsigned long long>(us / 1000u), static_cast<unsigned>(us % 1000u));
  return text;
}

std::string progress_bar(int done, int total, int width) {
  if (total < 1) total = 1;
  done = std::clamp(done, 0, total);
  const int filled = static_cast<int>(static_cast<long long>(done) * width / total);
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(width - filled), '-');
  bar += "] " + std::to_string(done) + "/" + std::to_string(total);
  return bar;
}

std::int64_t FrameStats::add(std::uint64_t ts) {
  std::int64_t interval = 0;
  if (frames_ == 0) {
    first_ = ts;
  } else {
    interval = static_cast<std::int64_t>(ts - last_);
    if (frames_ == 1 || interval < min_) min_ = interval;
    if (frames_ == 1 || interval > max_) max_ = interval;
  }
  last_ = ts;
  ++frames_;
  return interval;
}

std::string FrameStats::summary() const {
  if (frames_ == 0) return "0 frames";
  if (frames_ == 1) return "1 frame (no interval)";
  const double span = static_cast<double>(static_cast<std::int64_t>(last_ - first_)) / 1e9;
  char rate[64];
  if (span > 0)
    std::snprintf(rate, sizeof rate, "%.2f frames/s", (frames_ - 1) / span);
  else
    std::snprintf(rate, sizeof rate, "rate unknown");
  char text[256];
  std::snprintf(text, sizeof text, "%d frames in %.3f s: %s, interval min %s, max %s", frames_,
                span, rate, milliseconds(min_).c_str(), milliseconds(max_).c_str());
  return text;
}

namespace {

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string open_error(const std::string &path) {
  return "cannot write " + path + ": " + std::strerror(errno);
}

// Writes height rows of width * channels interleaved bytes, fetched by row().
template <class RowFn>
std::string write_png(const std::string &path, int width, int height, int channels, RowFn row) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return open_error(path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return "cannot write " + path + ": out of memory";
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(width) * channels);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "cannot write " + path + ": PNG encoding failed";
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    row(y, line.data());
    png_write_row(png, line.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) return open_error(path);
  return {};
}

}  // namespace

std::string write_pgm(const std::string &path, const framefeed::PlaneView &luma) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return open_error(path);
  std::fprintf(file.get(), "P5\n%d %d\n255\n", luma.width, luma.height);
  for (int y = 0; y < luma.height; ++y)
    std::fwrite(luma.row(y), 1, static_cast<std::size_t>(luma.width), file.get());
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) return open_error(path);
  return {};
}

std::string write_png_gray(const std::string &path, const framefeed::PlaneView &luma) {
  return write_png(path, luma.width, luma.height, 1, [&](int y, std::uint8_t *out) {
    std::memcpy(out, luma.row(y), static_cast<std::size_t>(luma.width));
  });
}

std::string write_png_rgb(const std::string &path, const framefeed::PlaneView &r,
                          const framefeed::PlaneView &g, const framefeed::PlaneView &b) {
  return write_png(path, r.width, r.height, 3, [&](int y, std::uint8_t *out) {
    const std::uint8_t *rr = r.row(y), *gg = g.row(y), *bb = b.row(y);
    for (int x = 0; x < r.width; ++x) {
      out[3 * x] = rr[x];
      out[3 * x + 1] = gg[x];
      out[3 * x + 2] = bb[x];
    }
  });
}

namespace {
constexpr int kGap = 2;           // pixels between tiles and around the grid
constexpr int kMaxTileW = 320;    // tiles are reduced to at most this width
constexpr int kMaxSheetW = 4096;  // and so that a row of tiles fits this width
}  // namespace

ContactSheet::ContactSheet(int frames, int frame_width, int frame_height, int channels)
    : channels_(channels == 3 ? 3 : 1) {
  frames = std::clamp(frames, 1, kMaxTiles);
  frame_width = std::max(frame_width, 1);
  frame_height = std::max(frame_height, 1);
  columns_ = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(frames))));
  rows_ = (frames + columns_ - 1) / columns_;
  const long long row_w = static_cast<long long>(frame_width) * columns_;
  const long long room = kMaxSheetW - static_cast<long long>(columns_ + 1) * kGap;
  step_ = static_cast<int>(
      std::max<long long>((frame_width + kMaxTileW - 1) / kMaxTileW, (row_w + room - 1) / room));
  tile_w_ = std::max(frame_width / step_, 1);
  tile_h_ = std::max(frame_height / step_, 1);
  width_ = columns_ * tile_w_ + (columns_ + 1) * kGap;
  height_ = rows_ * tile_h_ + (rows_ + 1) * kGap;
  pixels_.assign(static_cast<std::size_t>(width_) * height_ * channels_, 0);
}

void ContactSheet::add(const framefeed::PlaneView *planes) {
  if (next_ >= columns_ * rows_) return;
  const int x0 = kGap + (next_ % columns_) * (tile_w_ + kGap);
  const int y0 = kGap + (next_ / columns_) * (tile_h_ + kGap);
  ++next_;
  for (int c = 0; c < channels_; ++c) {
    const framefeed::PlaneView &p = planes[c];
    const int h = std::min(tile_h_, p.height / step_), w = std::min(tile_w_, p.width / step_);
    for (int y = 0; y < h; ++y) {
      const std::uint8_t *src = p.row(y * step_);
      std::uint8_t *dst =
          pixels_.data() + (static_cast<std::size_t>(y0 + y) * width_ + x0) * channels_ + c;
      for (int x = 0; x < w; ++x) dst[static_cast<std::size_t>(x) * channels_] = src[x * step_];
    }
  }
}

std::string ContactSheet::write(const std::string &path) const {
  const std::size_t line = static_cast<std::size_t>(width_) * channels_;
  return write_png(path, width_, height_, channels_, [&](int y, std::uint8_t *out) {
    std::memcpy(out, pixels_.data() + static_cast<std::size_t>(y) * line, line);
  });
}

}  // namespace grab
