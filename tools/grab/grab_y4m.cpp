// Writes frames as one YUV4MPEG2 stream to a file or to standard output; the macro here must
// precede the system headers to take effect. The order is open, add for each frame, then finish.
// The header states the rate ahead of the frames, so without a given rate add keeps converted
// frames in memory until their capture times yield one; write_header_and_waiting then sends header
// and backlog, and later frames go straight out. Bytes pass through write, which counts finished
// blocks in complete_ and keeps a failure in failed_, which ends further writing.
#define _FILE_OFFSET_BITS 64  // streams of more than 2 GB on 32-bit systems

#include "grab_y4m.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace grab {

// Tries a whole rate, then a whole rate divided by 1.001, each within 0.05 %, then thousandths in
// lowest terms. So 29.99 becomes 30:1, 29.97 becomes 30000:1001 and 12.5 becomes 25:2. The negated
// comparison also catches NaN.
Ratio rate_ratio(double fps) {
  if (!(fps > 0) || !std::isfinite(fps)) return {0, 0};
  const double whole = std::round(fps);
  if (whole >= 1 && std::fabs(fps - whole) <= 5e-4 * fps)
    return {static_cast<std::int64_t>(whole), 1};
  const double ntsc = std::round(fps * 1.001);
  if (ntsc >= 1 && std::fabs(fps - ntsc / 1.001) <= 5e-4 * fps)
    return {static_cast<std::int64_t>(ntsc) * 1000, 1001};
  // The minimum of 1 keeps a very slow rate from rounding to a numerator of 0.
  std::int64_t num = std::max<std::int64_t>(1, std::llround(fps * 1000)), den = 1000;
  const std::int64_t g = std::gcd(num, den);
  return {num / g, den / g};
}

Y4mStream::Y4mStream(std::string path, bool colour, double rate_fps, double fallback_fps)
    : path_(std::move(path)), colour_(colour), rate_fps_(rate_fps), fallback_fps_(fallback_fps) {}

// Does nothing after finish, which resets both fd_ and created_. Frames still waiting for the
// header are not written here, so finish has to be called to keep them.
Y4mStream::~Y4mStream() {
  if (fd_ > STDERR_FILENO) ::close(fd_);
  remove_if_empty();
}

void Y4mStream::remove_if_empty() {
  // A run that ended before its first frame leaves no file it made.
  if (created_ && complete_ == 0) ::unlink(path_.c_str());
  created_ = false;
}

std::string Y4mStream::name() const { return path_ == "-" ? "standard output" : path_; }

std::string Y4mStream::open() {
  if (path_ == "-") {
    if (isatty(STDOUT_FILENO)) return "standard output is a terminal: give -o FILE.y4m, or pipe it";
    fd_ = STDOUT_FILENO;
  } else {
    // O_EXCL makes this call succeed only for a new file, which is how created_ learns whose file
    // it is.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST)  // a stream of an earlier run is replaced
      fd_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return "cannot write " + path_ + ": " + std::strerror(errno);
  }
  struct stat st;
  // Only a regular file can be cut back after a failed write; a pipe cannot.
  regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  return {};
}

Written Y4mStream::write(const std::uint8_t *data, std::size_t size) {
  if (!failed_.empty()) return {failed_};
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    // A signal that arrives before a byte is written is no failure, so the same piece is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so it is reported as a full disk.
    if (n <= 0) {
      failed_ =
          "cannot write the stream to " + name() + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      // The file keeps its complete frames; a reader of a pipe has them all.
      if (regular_ && ftruncate(fd_, static_cast<off_t>(complete_)) != 0) {
        failed_ += " (and it cannot be cut back to its complete frames)";
      }
      return {failed_};
    }
    done += static_cast<std::size_t>(n);
  }
  // Advances only after a whole header or frame, so cutting back to complete_ never leaves part of
  // one.
  complete_ += size;
  return {{}, size};
}

// Copies row by row, which leaves out the padding between width and stride. Colour needs three
// planes, and width_ and height_ must already be set by add.
void Y4mStream::frame_bytes(const framefeed::PlaneView *planes,
                            std::vector<std::uint8_t> &out) const {
  static const char kFrame[] = "FRAME\n";
  out.assign(kFrame, kFrame + 6);
  const framefeed::PlaneView &y = planes[0];
  for (int r = 0; r < y.height; ++r) out.insert(out.end(), y.row(r), y.row(r) + y.width);
  if (!colour_) return;
  // Rounds up: a width of 5 needs 3 chroma samples a row. If the plane holds 2, the second is
  // repeated; an empty row gets the neutral 128. C422 halves the width only, so chroma has height_
  // rows.
  const int cw = (width_ + 1) / 2;
  for (int c = 1; c <= 2; ++c) {
    const framefeed::PlaneView &p = planes[c];
    for (int r = 0; r < height_; ++r) {
      const std::uint8_t *row = p.row(r);
      out.insert(out.end(), row, row + std::min(p.width, cw));
      // An odd width: the last pixel has chroma of its own in the stream.
      for (int x = p.width; x < cw; ++x) out.push_back(p.width > 0 ? row[p.width - 1] : 128);
    }
  }
}

Written Y4mStream::write_header_and_waiting() {
  double fps = rate_fps_;
  if (!(fps > 0)) {
    fps = fallback_fps_ > 0 ? fallback_fps_ : 30.0;
    // Two frames are the least that span an interval; 31 frames over one second give 30. If the
    // span is 0, the fallback rate stands.
    if (waiting_.size() >= 2) {
      const auto span =
          static_cast<double>(waiting_.back().capture_ns - waiting_.front().capture_ns);
      if (span > 0) fps = static_cast<double>(waiting_.size() - 1) * 1e9 / span;
    }
  }
  rate_ = rate_ratio(fps);
  char header[160];
  const int n = std::snprintf(header, sizeof header,
                              "YUV4MPEG2 W%d H%d F%lld:%lld Ip A1:1 %s XCOLORRANGE=FULL\n", width_,
                              height_, static_cast<long long>(rate_.num),
                              static_cast<long long>(rate_.den), colour_ ? "C422" : "Cmono");
  // Set before the write, so that finish does not send a second header when this one fails.
  header_written_ = true;
  Written w = write(reinterpret_cast<const std::uint8_t *>(header), static_cast<std::size_t>(n));
  std::uint64_t bytes = w.bytes;
  for (const Waiting &f : waiting_) {
    if (!w.error.empty()) break;
    w = write(f.bytes.data(), f.bytes.size());
    bytes += w.bytes;
    frames_ += w.error.empty();
  }
  waiting_.clear();
  waiting_.shrink_to_fit();
  waiting_bytes_ = 0;
  // w holds just the last write's count; the caller gets the sum of the header and the waiting
  // frames.
  w.bytes = bytes;
  return w;
}

// While frames wait, the answer has no error and 0 bytes; the call that ends the wait reports the
// bytes of the whole backlog.
Written Y4mStream::add(const framefeed::PlaneView *planes, std::uint64_t capture_ns) {
  if (!failed_.empty()) return {failed_};
  if (width_ == 0) {
    width_ = planes[0].width;
    height_ = planes[0].height;
  }
  // The header states one size for the whole stream, so a change is kept in failed_ and refuses
  // later frames too.
  if (planes[0].width != width_ || planes[0].height != height_)
    return {failed_ = "cannot write the stream to " + name() + ": the frame size changed"};
  if (!header_written_) {
    Waiting f{{}, capture_ns};
    frame_bytes(planes, f.bytes);
    waiting_bytes_ += f.bytes.size();
    waiting_.push_back(std::move(f));
    // A given rate ends the wait at the first frame. The limit on bytes still asks for two frames,
    // since one alone measures no rate.
    if (rate_fps_ > 0 || static_cast<int>(waiting_.size()) >= kMeasureFrames ||
        (waiting_.size() >= 2 && waiting_bytes_ >= kMeasureBytes))
      return write_header_and_waiting();
    return {};
  }
  frame_bytes(planes, buffer_);
  Written w = write(buffer_.data(), buffer_.size());
  frames_ += w.error.empty();
  return w;
}

Written Y4mStream::finish() {
  Written w;
  // A run too short to end the wait still has its frames in memory; they go out here with the rate
  // they allow.
  if (!header_written_ && !waiting_.empty()) w = write_header_and_waiting();
  if (!failed_.empty()) w.error = failed_;
  if (fd_ > STDERR_FILENO) {
    // Some file systems report a failed write only on close, so its result counts unless an
    // earlier error is already told.
    if (::close(fd_) != 0 && w.error.empty())
      w.error = "cannot write the stream to " + name() + ": " + std::strerror(errno);
    fd_ = -1;
  }
  remove_if_empty();
  return w;
}

}  // namespace grab
