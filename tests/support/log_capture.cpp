/*
 * Puts record() in place of the logging library's reporter; it formats each message and appends it
 * to one list under a mutex. The reporter is a plain function with no object to write to, so the
 * list is global: all captures share it, and constructing or clearing one empties it for the
 * others. Lookups work on a copy from messages(), so they hold no lock while searching.
 */
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace framefeed_test {
namespace {

std::mutex g_mutex;
std::vector<LogMessage> g_messages;

int record(int level, const char *file, const char *function, int line, const char *format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  // Formats into a local buffer before taking the lock. Text beyond 2047 characters is cut.
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(g_mutex);
  // Null names become empty strings, since a std::string cannot be built from null.
  g_messages.push_back(LogMessage{level, file ? file : "", function ? function : "", line,
                                  format ? format : "", buf});
  return 0;
}

}  // namespace

// The initializers save the three globals before the body overwrites them. Nested captures must
// end in reverse order to restore them properly.
LogCapture::LogCapture(int level)
    : saved_level_(logger_level),
      saved_backtrace_(logger_backtrace),
      saved_reporter_(logger_reporter) {
  clear();
  logger_level = level;
  logger_backtrace = 0;
  logger_reporter = record;
}

LogCapture::~LogCapture() {
  logger_reporter = saved_reporter_;
  logger_level = saved_level_;
  logger_backtrace = saved_backtrace_;
}

std::vector<LogMessage> LogCapture::messages() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_messages;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_messages.clear();
}

std::vector<LogMessage> LogCapture::from(const std::string &function) const {
  std::vector<LogMessage> out;
  for (const auto &m : messages())
    if (m.function == function) out.push_back(m);
  return out;
}

bool LogCapture::has(int level, const std::string &function, const std::string &text) const {
  for (const auto &m : messages())
    if (m.level == level && m.function == function && m.text == text) return true;
  return false;
}

}  // namespace framefeed_test
