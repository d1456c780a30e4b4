// Messages of the loader, through the platform's logging library.
//
// LDR_LOG(level, function, format, ...) reports when logger_level is at
// least level. Below it nothing else happens: no argument is evaluated and
// logger_strip is not called. An error (level -2 or below) that was reported
// is followed by a back trace when logger_backtrace is 1 or more. errno is
// as before: the reporter (which applications may replace) and the back
// trace may change it, and a caller still answers with the failure's own.
#ifndef FRAMEFEED_LDR_LOG_H
#define FRAMEFEED_LDR_LOG_H

#include <cerrno>

#include <logger.h>

#define LDR_LOG_INFO 1
#define LDR_LOG_WARNING 0
#define LDR_LOG_NOTICE (-1)
#define LDR_LOG_ERROR (-2)

#define LDR_LOG(level, function, ...)                                                      \
  do {                                                                                     \
    if (logger_level >= (level)) {                                                         \
      const int ldr_log_errno_ = errno;                                                    \
      logger_reporter((level), logger_strip(__FILE__), (function), __LINE__, __VA_ARGS__); \
      if ((level) <= LDR_LOG_ERROR && logger_backtrace >= 1) logger_backtrace_stderr();    \
      errno = ldr_log_errno_;                                                              \
    }                                                                                      \
  } while (0)

#endif
