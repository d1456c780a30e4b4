#include "reasons.hpp"

#include <logger.h>
#include <log_body.hpp>

#include <cerrno>
#include <cstdarg>
#include <mutex>

namespace ffpy {
namespace {

logger_reporter_fn g_previous = nullptr;
thread_local std::string t_first_error;

int module_reporter(int level, const char *file, const char *function, int line, const char *format,
                    ...) __attribute__((format(printf, 5, 6)));

int module_reporter(int level, const char *file, const char *function, int line, const char *format,
                    ...) {
  const int saved_errno = errno;
  va_list ap;
  va_start(ap, format);
  const std::string body = framefeed_common::log_body(format, ap);
  va_end(ap);
  if (level <= -2 && t_first_error.empty()) t_first_error = body;
  int result = 0;
  if (g_previous) result = g_previous(level, file, function, line, "%s", body.c_str());
  errno = saved_errno;
  return result;
}

}  // namespace

void reasons_install() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (logger_reporter != module_reporter) {
      g_previous = logger_reporter;
      logger_reporter = module_reporter;
    }
  });
}

void reasons_begin() { t_first_error.clear(); }

std::string reason_or(const std::string &fallback) {
  return t_first_error.empty() ? fallback : t_first_error;
}

}  // namespace ffpy
