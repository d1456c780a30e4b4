/*
 * Logging library of the camera platform (liblogger.so.0).
 *
 * On the camera this library comes with the platform; on a development
 * machine the stand-in built from platform/logger provides it.
 */
#ifndef PLATFORM_LOGGER_H
#define PLATFORM_LOGGER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reporting function: level, file, function, line, printf-style format. */
typedef int (*logger_reporter_fn)(int level, const char *file, const char *function, int line,
                                  const char *format, ...) __attribute__((format(printf, 5, 6)));

/* Verbosity threshold: a message is reported when its level <= logger_level.
 * Levels: 1 information, 0 and -1 warnings, -2 errors. */
extern int logger_level;

/* Current reporter; applications and tests may replace it. */
extern logger_reporter_fn logger_reporter;

/* Back traces after error messages when 1 or more. */
extern int logger_backtrace;

/* Text to report as the source file of a message. */
const char *logger_strip(const char *path);

/* Prints a back trace of the calling thread on standard error. */
void logger_backtrace_stderr(void);

#ifdef __cplusplus
}
#endif

#endif
