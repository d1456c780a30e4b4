/*
 * framefeed C++ API: one wait for several loaders, over ldr_load_any, on top
 * of the core (core.hpp). Part of <framefeed/framefeed.hpp>, which programs
 * include.
 *
 *   auto got = framefeed::load_any({&vca, &ycbcr}, std::chrono::seconds(1));
 *   if (got) {
 *     for (std::size_t i = 0; i < got->frames.size(); ++i)
 *       if (got->frames[i]) use(i, got->frames[i]);
 *   } else if (got.timed_out()) ... // no frame from any of them within 1 s
 *   else if (got.woken()) ...       // Loader::wake() on one of them
 *   else ...                        // got.code(): the first failure's error
 *
 * Every loader keeps the rules of its timed load: a request that is not
 * answered in one call stays armed and brings its frame to the next load of
 * that loader. The loaders are used by the calling thread throughout, and
 * none may be listed twice.
 */
#ifndef FRAMEFEED_LOAD_ANY_HPP
#define FRAMEFEED_LOAD_ANY_HPP

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <framefeed/loader.h>
#include <framefeed/core.hpp>
#include <framefeed/values.hpp>

namespace framefeed {

// What one load_any got, one entry per loader in the order given.
struct Frames {
  // The frame of loader i, or an empty Frame when it delivered none.
  std::vector<Frame> frames;
  // The failure of loader i (the library logged it), or an empty code when
  // it only had no frame yet.
  std::vector<std::error_code> errors;

  // Frames delivered.
  std::size_t count() const noexcept {
    std::size_t n = 0;
    for (const Frame &f : frames)
      if (f) ++n;
    return n;
  }
};

namespace detail {

struct AnyAccess {
  static Frame frame(Loader &loader, const ldr_image &image) {
    return std::move(*loader.frame_of(image));
  }
};

}  // namespace detail

// Waits at most timeout (a negative timeout: without limit) until at least
// one of the loaders has a frame, or until wake() on any of them, and returns
// every frame that is there. A failure says why none came: timed_out(),
// woken(), or code() with the first failed loader's error.
inline Result<Frames> load_any(const std::vector<Loader *> &loaders,
                               std::chrono::milliseconds timeout) {
  std::vector<ldr_loader *> raw;
  raw.reserve(loaders.size());
  for (Loader *l : loaders) {
    if (!l || !*l) return Result<Frames>::failure("a loader is empty");
    raw.push_back(l->get());
  }
  if (raw.empty()) return Result<Frames>::failure("no loader to wait for");
  if (raw.size() > static_cast<std::size_t>(INT_MAX))
    return Result<Frames>::failure("too many loaders");
  const auto ms = timeout.count();
  std::vector<ldr_image> images(raw.size());
  const int got = ldr_load_any(raw.data(), static_cast<int>(raw.size()), images.data(),
                               detail::limit_ms(timeout));
  const int err = errno;
  Frames out;
  out.frames.reserve(raw.size());
  out.errors.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Every delivered plane goes into a Frame at once, so that none is lost
    // whatever the result says.
    out.frames.push_back(images[i].data[0] ? detail::AnyAccess::frame(*loaders[i], images[i])
                                           : Frame());
    out.errors.emplace_back(images[i].data[0] ? 0 : static_cast<int>(images[i].aux_b),
                            std::generic_category());
  }
  if (got > 0) return Result<Frames>::success(std::move(out));
  const std::error_code code(err, std::generic_category());
  if (err == ETIMEDOUT)
    return Result<Frames>::failure("no frame from any of " + std::to_string(raw.size()) +
                                       " loaders within " + std::to_string(ms) + " ms",
                                   code);
  if (err == ECANCELED) return Result<Frames>::failure("the wait was woken", code);
  if (err == EINVAL) return Result<Frames>::failure("a loader is listed twice", code);
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (out.errors[i])
      return Result<Frames>::failure(
          "no frame from " + loaders[i]->device() + ": " + out.errors[i].message(), code);
  return Result<Frames>::failure("no frame: " + code.message(), code);
}

inline Result<Frames> load_any(std::initializer_list<Loader *> loaders,
                               std::chrono::milliseconds timeout) {
  return load_any(std::vector<Loader *>(loaders), timeout);
}

}  // namespace framefeed

#endif
