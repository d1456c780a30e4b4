// Still images: binary PGM and PPM, and PNG when built with libpng, loaded
// as pictures.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "vcam_libc.h"
#include "vcam_scene.h"

#ifdef VCAM_HAVE_PNG
#include <png.h>

#include <csetjmp>
#endif

namespace vcam {
namespace {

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

// Bytes from the file's position to its end, or -1 when that is unknown.
long bytes_left(std::FILE *f) {
  const long here = std::ftell(f);
  struct stat st;
  if (here < 0 || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long>(st.st_size) - here;
}

bool load_pnm(std::FILE *f, Picture &out, std::string &error) {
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
  if (!scene_size_allowed(w, h, error)) return false;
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
  out.ycc.resize(static_cast<std::size_t>(w) * h * 3);
  const std::size_t samples = static_cast<std::size_t>(w) * h * channels;
  for (std::size_t i = 0; i < samples; ++i) {
    unsigned v = bytes_per == 2 ? (raw[2 * i] << 8 | raw[2 * i + 1]) : raw[i];
    auto s = static_cast<std::uint8_t>((v * 255u + maxval / 2) / maxval);
    if (channels == 3) {
      out.ycc[i] = s;
    } else {
      out.ycc[3 * i] = out.ycc[3 * i + 1] = out.ycc[3 * i + 2] = s;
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
  if (error->empty()) *error = printable(message);
  png_longjmp(png, 1);
}
// A warning (a size beyond the user limits, say) may explain the error after it.
extern "C" void png_warned(png_structp png, png_const_charp message) {
  auto *error = static_cast<std::string *>(png_get_error_ptr(png));
  if (error->empty()) *error = printable(message);
}

bool load_png(std::FILE *f, Picture &out, std::string &error) {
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
  if (!scene_size_allowed(w, h, error) ||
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
  out.ycc.assign(static_cast<std::size_t>(w) * h * 3, 0);
  rows.resize(static_cast<std::size_t>(h));
  for (long y = 0; y < h; ++y) rows[y] = out.ycc.data() + static_cast<std::size_t>(y) * w * 3;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  error.clear();
  return true;
}
#endif

const char *file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "not a regular file";
}

}  // namespace

std::FILE *open_scene_file(const std::string &path, std::string &error) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer. (Straight to
  // libc: scenes load while the camera's state is being made.)
  const int fd = libc().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    libc().close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = text("%s, not a regular file: a scene is read from a file", file_kind(st.st_mode));
    libc().close(fd);
    return nullptr;
  }
  std::FILE *f =
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb") : nullptr;
  if (!f) {
    error = std::strerror(errno);
    libc().close(fd);
  }
  return f;
}

bool load_picture(const std::string &path, Picture &out, std::string &error) {
  std::unique_ptr<std::FILE, FileCloser> f(open_scene_file(path, error));
  if (!f) return false;
  unsigned char sig[8] = {};
  const std::size_t got = std::fread(sig, 1, sizeof sig, f.get());
  static const unsigned char png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Picture picture;
  if (got == 8 && std::memcmp(sig, png_sig, 8) == 0) {
#ifdef VCAM_HAVE_PNG
    std::rewind(f.get());
    if (!load_png(f.get(), picture, error)) return false;
#else
    error = "PNG support not built in (use PGM or PPM)";
    return false;
#endif
  } else {
    std::rewind(f.get());
    if (!load_pnm(f.get(), picture, error)) return false;
  }
  // The loaders leave RGB in the picture.
  rgb_to_ycc(picture.ycc.data(), picture.ycc.size() / 3);
  out = std::move(picture);
  return true;
}

}  // namespace vcam
