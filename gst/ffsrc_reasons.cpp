/*
 * Hooks the library's reporter to pass its messages to the GStreamer log and to keep the first
 * error text for the element's own error. That text is kept per thread: ffsrc_reasons_begin(), the
 * library call and ffsrc_reason() must run on the same one.
 */
#include "ffsrc_reasons.h"

#include <logger.h>
#include <log_body.hpp>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

logger_reporter_fn g_previous = nullptr;
GstDebugCategory *g_category = nullptr;
thread_local std::string t_first_error;

int plugin_reporter(int level, const char *file, const char *function, int line, const char *format,
                    ...) __attribute__((format(printf, 5, 6)));

int plugin_reporter(int level, const char *file, const char *function, int line, const char *format,
                    ...) {
  // Logging may change errno, which ffsrc_load() reads after a failed load.
  const int saved_errno = errno;
  va_list ap;
  va_start(ap, format);
  const std::string body = framefeed_common::log_body(format, ap);
  va_end(ap);
  if (level <= -2 && t_first_error.empty()) t_first_error = body;

  // So -2 is an error, -1 and 0 are warnings, and 1 is info.
  const GstDebugLevel gst_level = level <= -2  ? GST_LEVEL_ERROR
                                  : level <= 0 ? GST_LEVEL_WARNING
                                               : GST_LEVEL_INFO;
  GST_CAT_LEVEL_LOG(g_category, gst_level, nullptr, "%s:%d %s: %s", file ? file : "?", line,
                    function ? function : "?", body.c_str());
  int result = 0;
  // Already formatted, hence "%s": a percent sign in the text must not be expanded again.
  if (g_previous) result = g_previous(level, file, function, line, "%s", body.c_str());
  errno = saved_errno;
  return result;
}

}  // namespace

void ffsrc_reasons_install(GstDebugCategory *category) {
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    g_category = category;
    // Saving our own reporter as the previous one would make it call itself without end.
    if (logger_reporter != plugin_reporter) {
      g_previous = logger_reporter;
      logger_reporter = plugin_reporter;
    }
    g_once_init_leave(&once, 1);
  }
}

void ffsrc_reasons_begin() { t_first_error.clear(); }

std::string ffsrc_reason(const char *fallback) {
  return t_first_error.empty() ? fallback : t_first_error;
}
