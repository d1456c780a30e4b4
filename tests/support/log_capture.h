// Captures the messages that go through the platform's logging library.
#pragma once

#include <string>
#include <vector>

#include <logger.h>

namespace framefeed_test {

struct LogMessage {
  int level;
  std::string file;
  std::string function;
  int line;
  std::string format;
  std::string text;  // formatted
};

// While alive, replaces logger_reporter with a recorder, and sets
// logger_level (1 by default: everything) and logger_backtrace (0).
// Restores all three on destruction. Thread-safe recording.
class LogCapture {
 public:
  explicit LogCapture(int level = 1);
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<LogMessage> messages() const;
  void clear();
  // Messages with this function-name string.
  std::vector<LogMessage> from(const std::string &function) const;
  // True when a message with this level, function and formatted text exists.
  bool has(int level, const std::string &function, const std::string &text) const;

 private:
  int saved_level_;
  int saved_backtrace_;
  logger_reporter_fn saved_reporter_;
};

}  // namespace framefeed_test
