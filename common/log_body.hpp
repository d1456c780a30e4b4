// The text of a printf-style message handed to a logger reporter, for the
// programs that install their own reporter (framefeed-grab, the GStreamer
// element). Internal: never installed.
#ifndef FRAMEFEED_COMMON_LOG_BODY_HPP
#define FRAMEFEED_COMMON_LOG_BODY_HPP

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace framefeed_common {

// format expanded over ap (which is left started: the caller ends it),
// without the newlines it ends in; empty for a null format.
inline std::string log_body(const char *format, va_list ap) {
  std::string body;
  if (format == nullptr) return body;
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  if (n > 0) {
    body.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(body.data(), body.size(), format, again);
    body.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  while (!body.empty() && body.back() == '\n') body.pop_back();
  return body;
}

}  // namespace framefeed_common

#endif
