// A reporter that a program puts in front of the logging library's current
// one, for the programs that explain a failure in the library's own words
// (the GStreamer element, the Python module): every message still reaches
// the reporter that was there before, and the first error (level -2 and
// below) logged on each thread since begin() is kept as the reason of the
// failure that follows. Internal: never installed.
//
// User is a type of the program's own, so that each program has its own
// trap; User::on_message(level, file, function, line, body) sees every
// message before it is handed on.
#ifndef FRAMEFEED_COMMON_REASON_TRAP_HPP
#define FRAMEFEED_COMMON_REASON_TRAP_HPP

#include <logger.h>

#include <cerrno>
#include <cstdarg>
#include <string>

#include "log_body.hpp"

namespace framefeed_common {

template <class User>
class ReasonTrap {
 public:
  // Puts the trap in front of the current reporter; the caller does it once
  // per process, before the library logs.
  static void install() {
    if (logger_reporter == &report) return;
    previous_ = logger_reporter;
    logger_reporter = &report;
  }

  // Starts collecting the calling thread's reasons afresh.
  static void begin() { first_error_.clear(); }

  // The first error logged on this thread since begin(), or fallback.
  static std::string reason_or(const std::string &fallback) {
    return first_error_.empty() ? fallback : first_error_;
  }

 private:
  static int report(int level, const char *file, const char *function, int line, const char *format,
                    ...) __attribute__((format(printf, 5, 6)));

  static inline logger_reporter_fn previous_ = nullptr;
  static inline thread_local std::string first_error_;
};

template <class User>
int ReasonTrap<User>::report(int level, const char *file, const char *function, int line,
                             const char *format, ...) {
  const int saved_errno = errno;
  va_list ap;
  va_start(ap, format);
  const std::string body = log_body(format, ap);
  va_end(ap);
  if (level <= -2 && first_error_.empty()) first_error_ = body;
  User::on_message(level, file, function, line, body);
  const int result = previous_ ? previous_(level, file, function, line, "%s", body.c_str()) : 0;
  errno = saved_errno;
  return result;
}

}  // namespace framefeed_common

#endif
