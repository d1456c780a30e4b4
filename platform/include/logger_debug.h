/*
 * Development-only interface of the logging stand-in, for its tests. The
 * camera's own logging library does not have it.
 */
#ifndef PLATFORM_LOGGER_DEBUG_H
#define PLATFORM_LOGGER_DEBUG_H

#ifdef __cplusplus
extern "C" {
#endif

/* How LOGGER_LEVEL and LOGGER_BACKTRACE are read: a decimal int, optionally
 * signed, with nothing but trailing white space after it; anything else
 * (null, empty, junk, out of int range) gives fallback. */
int logger_debug_parse_int(const char *text, int fallback);

#ifdef __cplusplus
}
#endif

#endif
