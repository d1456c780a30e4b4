/* Preloaded into framefeed-grab by its pace test: every rename, the last
 * step of writing an image, first sleeps GRAB_TEST_RENAME_DELAY_MS
 * milliseconds, so that writing is slower than the camera on any machine. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

int rename(const char *from, const char *to) {
  static int (*real_rename)(const char *, const char *);
  if (!real_rename) real_rename = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  const char *ms = getenv("GRAB_TEST_RENAME_DELAY_MS");
  if (ms) {
    const long delay = strtol(ms, NULL, 10);
    struct timespec t = {delay / 1000, (delay % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {}
  }
  return real_rename(from, to);
}
