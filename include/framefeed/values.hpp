/*
 * framefeed C++ API: its plain values, Result<T> and Status (what the layer
 * of <framefeed/framefeed.hpp> answers with) and the plane views. Part of
 * that header, and the base of each of its parts (core.hpp first).
 */
#ifndef FRAMEFEED_VALUES_HPP
#define FRAMEFEED_VALUES_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "framefeed/values.hpp needs C++17 or later"
#endif

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace framefeed {

// ---- Result ----------------------------------------------------------------

// Thrown by Result::value() when the result holds a failure.
class bad_result_access : public std::logic_error {
 public:
  explicit bad_result_access(const std::string &reason)
      : std::logic_error("framefeed: no value: " + reason) {}
};

// A value, or the reason why there is none: a short text, and for failures
// with a system cause its error code. The library's own messages go to the
// platform's logging library as usual.
template <class T>
class [[nodiscard]] Result {
 public:
  static Result success(T value) { return Result(std::in_place, std::move(value)); }
  static Result failure(std::string reason, std::error_code code = {}) {
    Result r(std::move(reason), 0);
    r.code_ = code;
    return r;
  }

  bool has_value() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }

  // The cause of a failure: std::errc::timed_out, std::errc::operation_canceled
  // (a wake) or the system error behind it; empty on success and for failures
  // without a system cause.
  const std::error_code &code() const noexcept { return code_; }
  bool timed_out() const noexcept { return code_ == std::errc::timed_out; }
  bool woken() const noexcept { return code_ == std::errc::operation_canceled; }

  T &value() & {
    check();
    return *value_;
  }
  const T &value() const & {
    check();
    return *value_;
  }
  T &&value() && {
    check();
    return std::move(*value_);
  }
  // Unchecked access: only after testing the result.
  // clang-format off
  T &operator*() & noexcept { return *value_; }
  const T &operator*() const & noexcept { return *value_; }
  T &&operator*() && noexcept { return std::move(*value_); }
  // clang-format on
  T *operator->() noexcept { return &*value_; }
  const T *operator->() const noexcept { return &*value_; }

  // Empty when the result holds a value.
  const std::string &error() const noexcept { return error_; }

 private:
  Result(std::in_place_t, T value) : value_(std::move(value)) {}
  Result(std::string reason, int) : error_(std::move(reason)) {
    if (error_.empty()) error_ = "failed";
  }
  void check() const {
    if (!value_) throw bad_result_access(error_);
  }
  std::optional<T> value_;
  std::string error_;
  std::error_code code_;
};

// Success, or the reason of a failure.
class [[nodiscard]] Status {
 public:
  static Status success() { return Status(); }
  static Status failure(std::string reason) {
    Status s;
    s.error_ = reason.empty() ? "failed" : std::move(reason);
    return s;
  }
  bool ok() const noexcept { return error_.empty(); }
  explicit operator bool() const noexcept { return ok(); }
  // Empty on success.
  const std::string &error() const noexcept { return error_; }

 private:
  std::string error_;
};

// ---- plane views -----------------------------------------------------------

// One plane of 8-bit samples: height rows of width samples, row y starting
// y * pitch bytes after data. Does not own the samples.
struct PlaneView {
  std::uint8_t *data = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t pitch = 0;

  bool empty() const noexcept { return data == nullptr; }
  std::uint8_t *row(std::int32_t y) const noexcept {
    return data + static_cast<std::ptrdiff_t>(y) * pitch;
  }
  std::uint8_t &at(std::int32_t x, std::int32_t y) const noexcept { return row(y)[x]; }
};

// A plane with its own storage, rows packed (pitch = width).
class OwnedPlane {
 public:
  OwnedPlane() = default;
  OwnedPlane(std::int32_t width, std::int32_t height)
      : width_(width > 0 ? width : 0),
        height_(height > 0 ? height : 0),
        bytes_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}
  PlaneView view() noexcept {
    return PlaneView{bytes_.empty() ? nullptr : bytes_.data(), width_, height_, width_};
  }
  const std::vector<std::uint8_t> &bytes() const noexcept { return bytes_; }

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::vector<std::uint8_t> bytes_;
};

struct RgbPlanes {
  OwnedPlane r, g, b;
};

}  // namespace framefeed

#endif
