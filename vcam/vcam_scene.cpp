// Scenes: the moving test pattern and still images.
//
// The pattern, at any size: eight vertical colour bars in the top two
// thirds, a grey gradient from black to white below them, a white square
// with a black frame that moves to the right by width/32 pixels per frame
// (wrapping), and the frame number in black digits on white in the top-left
// corner, so that motion, dropped frames and tearing can be seen.
#include "vcam_scene.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#ifdef VCAM_HAVE_PNG
#include <png.h>

#include <csetjmp>
#endif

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

void pattern_row(std::uint32_t seq, int width, int height, int y, std::uint8_t *rgb) {
  const int bars_h = std::max(1, height * 2 / 3);
  if (y < bars_h) {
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

  // Moving square, vertically centred in the bars.
  const int side = std::max(2, height / 5);
  const int span = std::max(1, width - side + 1);
  const int step = std::max(1, width / 32);
  const int sx = static_cast<int>((static_cast<unsigned long long>(seq) * step) % span);
  const int sy = std::max(0, (bars_h - side) / 2);
  if (y >= sy && y < sy + side) {
    const int border = std::max(1, side / 10);
    if (y < sy + border || y >= sy + side - border) {
      fill(rgb, sx, sx + side, width, 0);
    } else {
      fill(rgb, sx, sx + border, width, 0);
      fill(rgb, sx + border, sx + side - border, width, 255);
      fill(rgb, sx + side - border, sx + side, width, 0);
    }
  }

  // Frame number: black digits on a white box at the top-left corner.
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(seq));
  const int cell = std::max(1, height / 96);
  const int box_w = (n * 6 + 1) * cell;
  const int box_h = 9 * cell;
  if (y < box_h) {
    fill(rgb, 0, box_w, width, 255);
    const int row = y / cell - 1;  // glyph row, 0..6
    if (row >= 0 && row < 7) {
      for (int i = 0; i < n; ++i) {
        const std::uint8_t bits = kDigits[text[i] - '0'][row];
        for (int col = 0; col < 5; ++col) {
          if (bits & (0x10 >> col)) {
            const int x0 = (1 + i * 6 + col) * cell;
            fill(rgb, x0, x0 + cell, width, 0);
          }
        }
      }
    }
  }
}

inline std::uint8_t luma(const std::uint8_t *p) {
  return static_cast<std::uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
}
// Pure blue (Cb) and pure red (Cr) reach 256: clamped to the sample range.
inline int cb_of(const std::uint8_t *p) {
  return std::min(255, (-43 * p[0] - 85 * p[1] + 128 * p[2] + 32896) >> 8);
}
inline int cr_of(const std::uint8_t *p) {
  return std::min(255, (128 * p[0] - 107 * p[1] - 21 * p[2] + 32896) >> 8);
}

// Netpbm header field: skips white space and comments, reads a decimal number.
bool pnm_number(std::FILE *f, int &out) {
  int c = std::fgetc(f);
  for (;;) {
    if (c == '#') {
      while (c != EOF && c != '\n') c = std::fgetc(f);
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      c = std::fgetc(f);
    } else {
      break;
    }
  }
  if (c < '0' || c > '9') return false;
  long v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + (c - '0');
    if (v > 1000000) return false;
    c = std::fgetc(f);
  }
  out = static_cast<int>(v);
  return true;  // the single white-space character after the number is consumed
}

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

// Scenes are scaled to the frame size: larger images only cost memory. A
// header is checked against these limits, and against what the file can
// hold, before anything is allocated for its pixels.
constexpr long kMaxSide = 8192;
constexpr long kMaxPixels = 4096L * 4096L;

// printf into a string. (std::to_string would leave template instances
// among the virtual camera's exported names.)
std::string text(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char *format, ...) {
  char buffer[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  return buffer;
}

bool size_allowed(long w, long h, std::string &error) {
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
    error = text("image size %ldx%ld is beyond the scene limit (%ld pixels a side, %ld in all)", w,
                 h, kMaxSide, kMaxPixels);
    return false;
  }
  return true;
}

// Bytes from the file's position to its end, or -1 when that is unknown.
long bytes_left(std::FILE *f) {
  const long here = std::ftell(f);
  struct stat st;
  if (here < 0 || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long>(st.st_size) - here;
}

bool load_pnm(std::FILE *f, Scene &out, std::string &error) {
  char magic[2];
  if (std::fread(magic, 1, 2, f) != 2 || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6')) {
    error = "not a binary PGM/PPM or PNG file";
    return false;
  }
  const int channels = magic[1] == '6' ? 3 : 1;
  int w = 0, h = 0, maxval = 0;
  if (!pnm_number(f, w) || !pnm_number(f, h) || !pnm_number(f, maxval) || w <= 0 || h <= 0 ||
      maxval <= 0 || maxval > 65535) {
    error = "bad PGM/PPM header";
    return false;
  }
  if (!size_allowed(w, h, error)) return false;
  const std::size_t bytes_per = maxval > 255 ? 2 : 1;
  const std::size_t need = static_cast<std::size_t>(w) * h * channels * bytes_per;
  if (const long left = bytes_left(f); left >= 0 && static_cast<std::size_t>(left) < need) {
    error =
        text("truncated PGM/PPM file: %dx%d needs %zu bytes, the file holds %ld", w, h, need, left);
    return false;
  }
  std::vector<std::uint8_t> raw(need);
  if (std::fread(raw.data(), 1, raw.size(), f) != raw.size()) {
    error = "truncated PGM/PPM file";
    return false;
  }
  out.width = w;
  out.height = h;
  out.rgb.resize(static_cast<std::size_t>(w) * h * 3);
  const std::size_t samples = static_cast<std::size_t>(w) * h * channels;
  for (std::size_t i = 0; i < samples; ++i) {
    unsigned v = bytes_per == 2 ? (raw[2 * i] << 8 | raw[2 * i + 1]) : raw[i];
    auto s = static_cast<std::uint8_t>((v * 255u + maxval / 2) / maxval);
    if (channels == 3) {
      out.rgb[i] = s;
    } else {
      out.rgb[3 * i] = out.rgb[3 * i + 1] = out.rgb[3 * i + 2] = s;
    }
  }
  return true;
}

#ifdef VCAM_HAVE_PNG
// Decodes to 8-bit RGB (alpha dropped). libpng's user limits refuse large
// headers; deflate shrinks data at most about 1032 times, so a header whose
// image cannot fit in the rest of the file is refused before its pixels are
// allocated.
extern "C" void png_failed(png_structp png, png_const_charp message) {
  auto *error = static_cast<std::string *>(png_get_error_ptr(png));
  if (error->empty()) *error = message;
  png_longjmp(png, 1);
}
// A warning (a size beyond the user limits, say) may explain the error after it.
extern "C" void png_warned(png_structp png, png_const_charp message) {
  auto *error = static_cast<std::string *>(png_get_error_ptr(png));
  if (error->empty()) *error = message;
}

bool load_png(std::FILE *f, Scene &out, std::string &error) {
  // libpng's messages become the reason of the refusal instead of lines on
  // the client's standard error.
  error.clear();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, png_failed, png_warned);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = "out of memory";
    return false;
  }
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (error.empty()) error = "bad or truncated PNG file";
    return false;
  }
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(png, 8u << 20);
  png_init_io(png, f);
  png_read_info(png, info);
  const long w = static_cast<long>(png_get_image_width(png, info));
  const long h = static_cast<long>(png_get_image_height(png, info));
  const long left = bytes_left(f);
  const double raw =
      static_cast<double>(h) * (static_cast<double>(png_get_rowbytes(png, info)) + 1);
  if (!size_allowed(w, h, error) ||
      (left >= 0 && raw > 1032.0 * static_cast<double>(left) + 4096)) {
    if (error.empty())
      error = text("truncated PNG file: %ldx%ld cannot fit in its %ld bytes of data", w, h, left);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
  rows.resize(static_cast<std::size_t>(h));
  for (long y = 0; y < h; ++y) rows[y] = out.rgb.data() + static_cast<std::size_t>(y) * w * 3;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  error.clear();
  return true;
}
#endif

}  // namespace

bool load_scene_image(const std::string &path, Scene &out, std::string &error) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  unsigned char sig[8] = {};
  const std::size_t got = std::fread(sig, 1, sizeof sig, f.get());
  static const unsigned char png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Scene scene;
  scene.kind = Scene::Kind::image;
  if (got == 8 && std::memcmp(sig, png_sig, 8) == 0) {
#ifdef VCAM_HAVE_PNG
    std::rewind(f.get());
    if (!load_png(f.get(), scene, error)) return false;
#else
    error = "PNG support not built in (use PGM or PPM)";
    return false;
#endif
  } else {
    std::rewind(f.get());
    if (!load_pnm(f.get(), scene, error)) return false;
  }
  out = std::move(scene);
  return true;
}

void render_row_rgb(const Scene &scene, std::uint32_t seq, int width, int height, int y,
                    std::uint8_t *rgb) {
  if (scene.kind == Scene::Kind::pattern || scene.width <= 0 || scene.height <= 0) {
    pattern_row(seq, width, height, y, rgb);
    return;
  }
  const int sy = static_cast<int>(static_cast<long long>(y) * scene.height / height);
  const std::uint8_t *src = scene.rgb.data() + static_cast<std::size_t>(sy) * scene.width * 3;
  for (int x = 0; x < width; ++x) {
    const int sx = static_cast<int>(static_cast<long long>(x) * scene.width / width);
    std::memcpy(rgb + 3 * x, src + 3 * sx, 3);
  }
}

void render_luma(const Scene &scene, std::uint32_t seq, int width, int height, std::uint8_t *dst,
                 std::size_t stride) {
  if (width <= 0 || height <= 0) return;
  std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    render_row_rgb(scene, seq, width, height, y, rgb.data());
    std::uint8_t *row = dst + y * stride;
    for (int x = 0; x < width; ++x) row[x] = luma(&rgb[3 * x]);
  }
}

void render_ycbcr422(const Scene &scene, std::uint32_t seq, int width, int height,
                     std::uint8_t *dst) {
  if (width <= 0 || height <= 0) return;
  std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(width));
  std::uint8_t *out = dst;
  for (int y = 0; y < height; ++y) {
    render_row_rgb(scene, seq, width, height, y, rgb.data());
    for (int x = 0; x < width; x += 2) {
      const std::uint8_t *a = &rgb[3 * x];
      if (x + 1 < width) {
        const std::uint8_t *b = a + 3;
        *out++ = static_cast<std::uint8_t>((cb_of(a) + cb_of(b) + 1) / 2);
        *out++ = luma(a);
        *out++ = static_cast<std::uint8_t>((cr_of(a) + cr_of(b) + 1) / 2);
        *out++ = luma(b);
      } else {
        // Odd width: the last group holds one pixel and repeats its luma;
        // only its first two bytes fit in the 2 * width row.
        *out++ = static_cast<std::uint8_t>(cb_of(a));
        *out++ = luma(a);
      }
    }
  }
}

}  // namespace vcam
