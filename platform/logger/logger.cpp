// Logging library stand-in (liblogger.so.0): the globals the camera's own
// library exports, a reporter that writes one line per message to standard
// error, and a back trace of the calling thread.
#include "logger.h"

#include <execinfo.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logger_debug.h"

namespace {

// Text after the level tag for every line but the first of a message, so a
// multi-line message still reads as one block.
constexpr const char kContinuation[] = "\n  ";

const char *level_name(int level, char (&scratch)[16]) {
  switch (level) {
    case 1:
      return "info";
    case 0:
    case -1:
      return "warning";
    case -2:
      return "error";
    default:
      std::snprintf(scratch, sizeof scratch, "%d", level);
      return scratch;
  }
}

// Writes all of text with as few write calls as the kernel allows: one, for
// a pipe or terminal and a line of ordinary length, so lines of concurrent
// threads do not interleave.
int write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}

int default_reporter(int level, const char *file, const char *function, int line,
                     const char *format, ...) __attribute__((format(printf, 5, 6)));

int default_reporter(int level, const char *file, const char *function, int line,
                     const char *format, ...) {
  const int saved_errno = errno;

  std::string body;
  if (format) {
    char small[512];
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n >= static_cast<int>(sizeof small)) {
      body.resize(static_cast<size_t>(n) + 1);
      std::vsnprintf(body.data(), body.size(), format, again);
      body.resize(static_cast<size_t>(n));
    } else if (n > 0) {
      body.assign(small, static_cast<size_t>(n));
    }
    va_end(again);
  }
  // Several formats end in a newline of their own; the line gets exactly one.
  if (!body.empty() && body.back() == '\n') body.pop_back();

  char scratch[16];
  std::string out;
  out.reserve(body.size() + 64);
  out += '[';
  out += level_name(level, scratch);
  out += "] ";
  out += file ? file : "?";
  out += ':';
  out += std::to_string(line);
  out += ' ';
  out += function ? function : "?";
  out += ": ";
  for (const char c : body) {
    if (c == '\n')
      out += kContinuation;
    else
      out += c;
  }
  out += '\n';

  const int r = write_all(STDERR_FILENO, out);
  errno = saved_errno;
  return r;
}

int env_int(const char *name, int fallback) {
  return logger_debug_parse_int(std::getenv(name), fallback);
}

}  // namespace

extern "C" {

int logger_level = 0;
logger_reporter_fn logger_reporter = default_reporter;
int logger_backtrace = 0;

int logger_debug_parse_int(const char *text, int fallback) {
  if (!text || !*text) return fallback;
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || v < INT_MIN || v > INT_MAX) return fallback;
  while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
  if (*end != '\0') return fallback;
  return static_cast<int>(v);
}

const char *logger_strip(const char *path) {
  if (!path) return "";
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void logger_backtrace_stderr(void) {
  void *frames[64];
  const int n = backtrace(frames, static_cast<int>(sizeof frames / sizeof frames[0]));
  if (n > 0) backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

}  // extern "C"

namespace {

// The environment sets the levels when the library is loaded, before any
// library that depends on it runs its own initialisation.
__attribute__((constructor)) void read_environment() {
  const int saved_errno = errno;
  logger_level = env_int("LOGGER_LEVEL", logger_level);
  logger_backtrace = env_int("LOGGER_BACKTRACE", logger_backtrace);
  errno = saved_errno;
}

}  // namespace
