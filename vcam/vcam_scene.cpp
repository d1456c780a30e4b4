// Scenes: the moving test pattern, and pictures scaled to the frame.
//
// The pattern, at any size: eight vertical colour bars in the top two
// thirds, a grey gradient from black to white below them, a white square
// with a black frame that moves to the right by width/32 pixels per frame
// (wrapping), and the frame number in black digits on white in the top-left
// corner, so that motion, dropped frames and tearing can be seen.
#include "vcam_scene.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace vcam {
namespace {

constexpr std::uint8_t kBars[8][3] = {
    {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
    {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0},
};

// 5x7 digits, one byte per row, bit 4 = leftmost column.
constexpr std::uint8_t kDigits[10][7] = {
    {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}, {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e},
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}, {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e},
    {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}, {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e},
    {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}, {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}, {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c},
};

void fill(std::uint8_t *rgb, int x0, int x1, int width, std::uint8_t v) {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width);
  if (x1 > x0) std::memset(rgb + 3 * x0, v, 3 * static_cast<std::size_t>(x1 - x0));
}

// Where the parts of the pattern lie in frame seq of width x height.
struct Layout {
  Layout(std::uint32_t seq, int width, int height) {
    bars_h = std::max(1, height * 2 / 3);
    // Moving square, vertically centred in the bars.
    side = std::max(2, height / 5);
    const int span = std::max(1, width - side + 1);
    const int step = std::max(1, width / 32);
    sx = static_cast<int>((static_cast<unsigned long long>(seq) * step) % span);
    sy = std::max(0, (bars_h - side) / 2);
    border = std::max(1, side / 10);
    // Frame number: black digits on a white box at the top-left corner.
    digits = std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(seq));
    cell = std::max(1, height / 96);
    box_w = (digits * 6 + 1) * cell;
    box_h = 9 * cell;
  }
  int bars_h, side, sx, sy, border;
  char number[16];
  int digits, cell, box_w, box_h;

  bool in_square(int y) const { return y >= sy && y < sy + side; }
  bool square_edge(int y) const { return y < sy + border || y >= sy + side - border; }
  // The glyph row of the frame number at frame row y (0..6), or -1 in the
  // white margins of its box.
  int glyph_row(int y) const {
    const int row = y / cell - 1;
    return row >= 0 && row < 7 ? row : -1;
  }

  // Rows of one class are alike from the frame's left to its right: what a
  // row shows depends on y only through the part it crosses (bars or
  // gradient), the row of the square (none, edge, inside) and that of the
  // number's box (none, margin, glyph row 0..6).
  int row_class(int y) const {
    const int square = !in_square(y) ? 0 : square_edge(y) ? 1 : 2;
    const int box = y >= box_h ? 0 : 2 + glyph_row(y);
    return ((y < bars_h ? 0 : 3) + square) * 9 + box;
  }
};

void pattern_row(const Layout &l, int width, int y, std::uint8_t *rgb) {
  if (y < l.bars_h) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t *c = kBars[static_cast<long long>(x) * 8 / width];
      std::memcpy(rgb + 3 * x, c, 3);
    }
  } else {
    for (int x = 0; x < width; ++x) {
      std::uint8_t v =
          width > 1 ? static_cast<std::uint8_t>(static_cast<long long>(x) * 255 / (width - 1)) : 0;
      rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = v;
    }
  }

  if (l.in_square(y)) {
    const int sx = l.sx, side = l.side, border = l.border;
    if (l.square_edge(y)) {
      fill(rgb, sx, sx + side, width, 0);
    } else {
      fill(rgb, sx, sx + border, width, 0);
      fill(rgb, sx + border, sx + side - border, width, 255);
      fill(rgb, sx + side - border, sx + side, width, 0);
    }
  }

  if (y < l.box_h) {
    fill(rgb, 0, l.box_w, width, 255);
    if (const int row = l.glyph_row(y); row >= 0) {
      for (int i = 0; i < l.digits; ++i) {
        const std::uint8_t bits = kDigits[l.number[i] - '0'][row];
        for (int col = 0; col < 5; ++col) {
          if (bits & (0x10 >> col)) {
            const int x0 = (1 + i * 6 + col) * l.cell;
            fill(rgb, x0, x0 + l.cell, width, 0);
          }
        }
      }
    }
  }
}

// The pattern's frame seq: rows of row_bytes, stride bytes apart, each
// made by convert(rgb, out) from a row of RGB pixels. Only the first row of
// each run of a row class is drawn; the others are copies of it, so that a
// frame costs little more than a copy of its bytes.
template <typename Convert>
void render_pattern(std::uint32_t seq, int width, int height, std::uint8_t *dst,
                    std::size_t row_bytes, std::size_t stride, const Convert &convert) {
  const Layout layout(seq, width, height);
  std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(width)), row(row_bytes);
  int drawn = -1;
  for (int y = 0; y < height; ++y) {
    if (const int c = layout.row_class(y); c != drawn) {
      pattern_row(layout, width, y, rgb.data());
      convert(rgb.data(), row.data());
      drawn = c;
    }
    std::memcpy(dst + y * stride, row.data(), row_bytes);
  }
}

}  // namespace

std::string text(const char *format, ...) {
  char buffer[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  return buffer;
}

std::string printable(const std::string &bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out;
}

bool scene_size_allowed(long w, long h, std::string &error) {
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
    error = text("image size %ldx%ld is beyond the scene limit (%ld pixels a side, %ld in all)", w,
                 h, kMaxSide, kMaxPixels);
    return false;
  }
  return true;
}

namespace {

// The source pixels that the frame's pixels 0..frame-1 of one axis take:
// pixel i shows source pixel first + i * span / frame.
struct Axis {
  long long first = 0, span = 1, frame = 1;
  int at(int i) const { return static_cast<int>(first + i * span / frame); }
};

// Cropping keeps the whole of the axis where the picture is relatively
// smaller and the centre of the other, so that the picture's aspect ratio
// is the frame's; at equal aspect ratios (and so at the picture's own size)
// nothing is cropped.
void fit_axes(const Picture &p, Fit fit, int width, int height, Axis &x, Axis &y) {
  x = {0, p.width, width};
  y = {0, p.height, height};
  if (fit == Fit::stretch) return;
  const long long wide = static_cast<long long>(p.width) * height;  // picture w/h against
  const long long tall = static_cast<long long>(p.height) * width;  // frame w/h
  if (wide > tall) {
    x.span = std::max(1LL, (tall + height / 2) / height);  // p.height * width / height
    x.first = (p.width - x.span) / 2;
  } else if (tall > wide) {
    y.span = std::max(1LL, (wide + width / 2) / width);  // p.width * height / width
    y.first = (p.height - y.span) / 2;
  }
}

// The pixels of a picture that a frame of width x height shows: row(y) is
// the picture row of frame row y, and column x of the frame lies
// columns()[x] bytes into it.
class Sampler {
 public:
  Sampler(const Picture &p, Fit fit, int width, int height)
      : p_(p), columns_(static_cast<std::size_t>(width)) {
    Axis ax;
    fit_axes(p, fit, width, height, ax, ay_);
    for (int x = 0; x < width; ++x) columns_[x] = 3 * ax.at(x);
  }
  const std::uint8_t *row(int y) const {
    return p_.ycc.data() + static_cast<std::size_t>(ay_.at(y)) * p_.width * 3;
  }
  const int *columns() const { return columns_.data(); }

 private:
  const Picture &p_;
  Axis ay_;
  std::vector<int> columns_;
};

bool drawable(const Picture *p) { return p && p->width > 0 && p->height > 0; }

// One 4:2:2 row from the pixels px(0) .. px(width - 1), each Y, Cb, Cr; the
// end of the row written.
template <typename Px>
std::uint8_t *pack_row_422(int width, const Px &px, std::uint8_t *out) {
  for (int x = 0; x < width; x += 2) {
    const std::uint8_t *a = px(x);
    if (x + 1 < width) {
      const std::uint8_t *b = px(x + 1);
      *out++ = static_cast<std::uint8_t>((a[1] + b[1] + 1) / 2);
      *out++ = a[0];
      *out++ = static_cast<std::uint8_t>((a[2] + b[2] + 1) / 2);
      *out++ = b[0];
    } else {
      *out++ = a[1];
      *out++ = a[0];
    }
  }
  return out;
}

}  // namespace

void render_luma(const Shown &shown, int width, int height, std::uint8_t *dst, std::size_t stride) {
  if (width <= 0 || height <= 0) return;
  if (!drawable(shown.picture)) {
    render_pattern(shown.seq, width, height, dst, static_cast<std::size_t>(width), stride,
                   [width](const std::uint8_t *rgb, std::uint8_t *out) {
                     for (int x = 0; x < width; ++x) out[x] = luma_of(rgb + 3 * x);
                   });
    return;
  }
  const Sampler sampler(*shown.picture, shown.fit, width, height);
  const int *columns = sampler.columns();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t *src = sampler.row(y);
    std::uint8_t *row = dst + y * stride;
    for (int x = 0; x < width; ++x) row[x] = src[columns[x]];
  }
}

void render_ycbcr422(const Shown &shown, int width, int height, std::uint8_t *dst) {
  if (width <= 0 || height <= 0) return;
  std::uint8_t *out = dst;
  if (drawable(shown.picture)) {
    // Packed straight from the picture's pixels.
    const Sampler sampler(*shown.picture, shown.fit, width, height);
    const int *columns = sampler.columns();
    for (int y = 0; y < height; ++y) {
      const std::uint8_t *src = sampler.row(y);
      out = pack_row_422(
          width, [&](int x) { return src + columns[x]; }, out);
    }
    return;
  }
  render_pattern(shown.seq, width, height, dst, 2 * static_cast<std::size_t>(width),
                 2 * static_cast<std::size_t>(width),
                 [width](std::uint8_t *rgb, std::uint8_t *out) {
                   rgb_to_ycc(rgb, static_cast<std::size_t>(width));
                   pack_row_422(
                       width, [&](int x) { return rgb + 3 * x; }, out);
                 });
}

}  // namespace vcam
