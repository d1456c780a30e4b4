/*
 * Turns frames into PNG or PGM files and into one grid of reduced copies. Both writers put their
 * bytes through a TempFile: they open it, write, and let commit() rename it into place, while an
 * early return leaves its destructor to remove the partial file. Failures come back as text in
 * Written. A colour frame is first converted into RgbImage's own buffer, and Pixels carries
 * borrowed views of that buffer, a luma plane or the sheet to the PNG writer. ContactSheet fixes
 * its geometry when constructed, is filled by add() and is encoded by write().
 */
#include "grab_images.hpp"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <framefeed/cspace.h>

namespace grab {
namespace {

// A file written under a temporary name beside its own and renamed when
// complete; removed again when it is not.
class TempFile {
 public:
  // Builds a name in the target's own folder, so the later rename stays within one file system.
  // Process id and counter keep concurrent writers apart: out/a.png in process 120 starts as
  // out/.a.png.120-0.part.
  explicit TempFile(const std::string &path) : path_(path) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path p(path);
    temp_ = (p.parent_path() / ("." + p.filename().string() + "." + std::to_string(getpid()) + "-" +
                                std::to_string(counter++) + ".part"))
                .string();
    const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      error_ = errno;
      return;
    }
    file_ = fdopen(fd, "wb");
    if (!file_) {
      // Saved at once, because close and unlink may overwrite errno. A non-zero error_ also tells
      // the destructor that there is nothing left to remove.
      error_ = errno;
      ::close(fd);
      ::unlink(temp_.c_str());
      return;
    }
    // The stream uses this memory until fclose, so it must not be resized again and has to outlive
    // file_; the destructor's body closes the stream before the members go.
    buffer_.resize(256 * 1024);
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  ~TempFile() {
    if (file_) std::fclose(file_);
    // A failed open created nothing of ours (O_EXCL may have met another file).
    if (!committed_ && error_ == 0) ::unlink(temp_.c_str());
  }

  std::FILE *get() const { return file_; }
  Written failure(const std::string &why) const { return {"cannot write " + path_ + ": " + why}; }
  Written open_failure() const { return failure(std::strerror(error_)); }

  // Flushes, closes and renames; the first failure is the answer.
  Written commit() {
    Written w;
    // ferror catches write errors from earlier calls, which is why write_pgm can leave its own
    // results unchecked.
    if (std::fflush(file_) != 0 || std::ferror(file_)) w = failure(std::strerror(errno));
    const long size = std::ftell(file_);
    std::FILE *f = file_;
    // Cleared before fclose so that the destructor cannot close the stream a second time, whatever
    // fclose returns.
    file_ = nullptr;
    if (std::fclose(f) != 0 && w.error.empty()) w = failure(std::strerror(errno));
    if (!w.error.empty()) return w;
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) return failure(std::strerror(errno));
    // Set only after the rename succeeded; on each earlier return the destructor still unlinks the
    // temporary file.
    committed_ = true;
    w.bytes = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    return w;
  }

 private:
  std::string path_, temp_;
  std::FILE *file_ = nullptr;
  int error_ = 0;  // errno of a failed open
  bool committed_ = false;
  std::vector<char> buffer_;
};

}  // namespace

Written write_png(const std::string &path, const Pixels &image, int level) {
  TempFile file(path);
  if (!file.get()) return file.open_failure();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return file.failure("out of memory");
  png_infop info = png_create_info_struct(png);
  // libpng reports an error in the calls below by jumping back to here, so cleanup for all of them
  // sits in this branch. The TempFile is constructed before the jump point and is destroyed
  // normally on return.
  if (!info || setjmp(png_jmpbuf(png))) {
    // Taken before the destroy call, which may change errno.
    const int saved = errno;
    png_destroy_write_struct(&png, &info);
    return file.failure(std::ferror(file.get()) && saved ? std::strerror(saved)
                                                         : "PNG encoding failed");
  }
  png_init_io(png, file.get());
  level = std::clamp(level, 0, 9);
  png_set_compression_level(png, level);
  // Filters cost time per row; at fast levels no filter saves more time than
  // the few per cent of size it would gain.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, level <= 2 ? PNG_FILTER_NONE : PNG_FAST_FILTERS);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8,
               image.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) png_write_row(png, image.row(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file.commit();
}

Pixels grey_pixels(const framefeed::PlaneView &luma) {
  return {luma.data, luma.width, luma.height, 1, static_cast<std::size_t>(luma.pitch)};
}

// The buffer is reused from frame to frame, so a view from pixels() holds only until the next
// convert() and no longer than this object.
std::string RgbImage::convert(const framefeed::Frame &frame) {
  if (!frame.has_colour()) return "the frame has no colour planes";
  const framefeed::PlaneView y = frame.luma(), cb = frame.cb(), cr = frame.cr();
  width_ = y.width;
  height_ = y.height;
  bytes_.resize(static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(height_));
  if (cspace_ycbcr422_to_packed_u8(bytes_.data(), 3 * width_, CSPACE_PACK_RGB24, y.data, y.pitch,
                                   cb.data, cb.pitch, cr.data, cr.pitch, width_, height_) != 0)
    return "cannot convert the frame to RGB: the 4:2:2 converter refused the image (" +
           std::to_string(width_) + "x" + std::to_string(height_) + ")";
  return {};
}

Pixels RgbImage::pixels() const {
  return {bytes_.data(), width_, height_, 3, static_cast<std::size_t>(width_) * 3};
}

Written write_pgm(const std::string &path, const framefeed::PlaneView &luma) {
  TempFile file(path);
  if (!file.get()) return file.open_failure();
  std::fprintf(file.get(), "P5\n%d %d\n255\n", luma.width, luma.height);
  // Writes width bytes of each row, not pitch, so padding between rows stays out of the file.
  for (int y = 0; y < luma.height; ++y)
    std::fwrite(luma.row(y), 1, static_cast<std::size_t>(luma.width), file.get());
  return file.commit();
}

namespace {
constexpr int kGap = 2;           // pixels between tiles and around the grid
constexpr int kMaxTileW = 320;    // tiles are reduced to at most this width
constexpr int kMaxSheetW = 4096;  // and so that a row of tiles fits this width
}  // namespace

ContactSheet::ContactSheet(int frames, int frame_width, int frame_height, int channels)
    : channels_(channels == 3 ? 3 : 1) {
  // The upper limit also keeps columns_ at 16 or fewer, so room below stays positive.
  frames = std::clamp(frames, 1, kMaxTiles);
  frame_width = std::max(frame_width, 1);
  frame_height = std::max(frame_height, 1);
  // The grid is as near square as the count allows: 5 frames give 3 columns and 2 rows, with the
  // last cell left black.
  columns_ = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(frames))));
  rows_ = (frames + columns_ - 1) / columns_;
  const long long row_w = static_cast<long long>(frame_width) * columns_;
  const long long room = kMaxSheetW - static_cast<long long>(columns_ + 1) * kGap;
  // One whole-number step reduces both directions, the larger of what the tile limit and the sheet
  // limit need, rounded up. Five 1920x1080 frames need 6 for the tile and 2 for the sheet, so 6:
  // tiles of 320x180 on a sheet of 968x366.
  step_ = static_cast<int>(
      std::max<long long>((frame_width + kMaxTileW - 1) / kMaxTileW, (row_w + room - 1) / room));
  tile_w_ = std::max(frame_width / step_, 1);
  tile_h_ = std::max(frame_height / step_, 1);
  width_ = columns_ * tile_w_ + (columns_ + 1) * kGap;
  height_ = rows_ * tile_h_ + (rows_ + 1) * kGap;
  pixels_.assign(static_cast<std::size_t>(width_) * height_ * channels_, 0);
}

void ContactSheet::add(int index, const Pixels &image) {
  // An index outside the grid or a different channel count is ignored without a message.
  if (index < 0 || index >= columns_ * rows_ || image.channels != channels_) return;
  const int x0 = kGap + (index % columns_) * (tile_w_ + kGap);
  const int y0 = kGap + (index / columns_) * (tile_h_ + kGap);
  // Bounded by the image as well as the tile, so a smaller image is not read past its end; the
  // rest of its tile stays black.
  const int h = std::min(tile_h_, image.height / step_), w = std::min(tile_w_, image.width / step_);
  const std::size_t pixel = static_cast<std::size_t>(channels_);
  for (int y = 0; y < h; ++y) {
    // Reduction picks one pixel out of every step_ by step_ block, without averaging.
    const std::uint8_t *src = image.row(y * step_);
    std::uint8_t *dst = pixels_.data() + (static_cast<std::size_t>(y0 + y) * width_ + x0) * pixel;
    for (int x = 0; x < w; ++x)
      std::memcpy(dst + x * pixel, src + static_cast<std::size_t>(x) * step_ * pixel, pixel);
  }
}

Written ContactSheet::write(const std::string &path, int level) const {
  return write_png(path,
                   Pixels{pixels_.data(), width_, height_, channels_,
                          static_cast<std::size_t>(width_) * channels_},
                   level);
}

}  // namespace grab
