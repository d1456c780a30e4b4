/*
 * Two cameras from one thread: the VCA luma channel at 320x240 and the
 * encoder in colour at 640x480, both waited for with one ldr_load_any.
 * Prints every frame's source and capture time; Ctrl-C stops it, also when
 * the work on each frame takes longer than the camera's frame interval.
 *
 *   two_sources [COUNT [WORK_MS]]
 *     COUNT    frames of each source (default 10; 0: until Ctrl-C)
 *     WORK_MS  milliseconds of processor time spent on each frame, standing
 *              for an application's processing (default 0)
 *
 * Build: make (pkg-config), or
 *   cc two_sources.c $(pkg-config --cflags --libs framefeed)
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <framefeed/loader.h>

#define SOURCES 2

static const char *const kDevice[SOURCES] = {"/dev/vca", "/dev/ycbcr"};
static const char *const kResolution[SOURCES] = {"320x240", "640x480"};
static const unsigned kColour[SOURCES] = {0, 1};

static ldr_loader *loaders[SOURCES];

/* ldr_wake is async-signal-safe: the wait in progress ends with ECANCELED. */
static void on_signal(int sig) {
  (void)sig;
  for (int i = 0; i < SOURCES; ++i)
    if (loaders[i]) ldr_wake(loaders[i]);
}

/* The camera's devices are missing altogether: on a PC, the virtual camera
 * is not preloaded (it is what opens them there). */
static int no_camera(void) {
  const int fd = open("/dev/ycbcr", O_RDWR);
  if (fd >= 0) close(fd);
  return fd < 0 && errno == ENOENT;
}

/* Stands for the processing of a frame: ms of the processor's time. */
static void work(int ms) {
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  do clock_gettime(CLOCK_MONOTONIC, &now);
  while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < ms);
}

int main(int argc, char **argv) {
  const int count = argc > 1 ? atoi(argv[1]) : 10;
  const int work_ms = argc > 2 ? atoi(argv[2]) : 0;
  if (ldr_init() != 0) {
    fprintf(stderr, "two_sources: cannot start the library\n");
    return 1;
  }
  int status = 0;
  for (int i = 0; i < SOURCES && status == 0; ++i) {
    loaders[i] = ldr_create(kDevice[i], kResolution[i], kColour[i]);
    if (!loaders[i]) {
      /* The library's message above says why. */
      fprintf(stderr, "two_sources: cannot open %s at %s%s\n", kDevice[i], kResolution[i],
              no_camera() ? " (on a PC, preload libvcam.so: see README)" : "");
      status = 1;
    }
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGTERM, &sa, NULL);

  int got[SOURCES] = {0};
  while (status == 0 && (count == 0 || got[0] < count || got[1] < count)) {
    /* Only the sources that still want frames are waited for; one left out
     * keeps its request, which ldr_delete gives back. */
    ldr_loader *wanted[SOURCES];
    int source_of[SOURCES];
    int n = 0;
    for (int i = 0; i < SOURCES; ++i)
      if (count == 0 || got[i] < count) {
        source_of[n] = i;
        wanted[n++] = loaders[i];
      }
    ldr_image images[SOURCES];
    if (!ldr_load_any(wanted, n, images, 2000)) {
      if (errno == ETIMEDOUT) {
        fprintf(stderr, "two_sources: no frame from either source within 2 s\n");
        continue;
      }
      if (errno == ECANCELED) {
        printf("stopped\n");
        break;
      }
      /* The failed source is the one whose aux_b holds an error. */
      for (int k = 0; k < n; ++k)
        if (images[k].aux_b)
          fprintf(stderr, "two_sources: %s failed: %s\n", kDevice[source_of[k]],
                  strerror((int)images[k].aux_b));
      status = 1;
      break;
    }
    for (int k = 0; k < n; ++k) {
      const int i = source_of[k];
      if (!images[k].data[0]) continue;
      printf("%s frame %d: %dx%d%s time %llu ns\n", kDevice[i], got[i]++, images[k].width,
             images[k].height, images[k].data[1] ? " colour" : "",
             (unsigned long long)images[k].timestamp);
      fflush(stdout);
      work(work_ms);
      /* One release per plane: a colour image has three. */
      for (int p = 0; p < 3; ++p)
        if (images[k].data[p]) ldr_image_release(loaders[i], images[k].data[p]);
    }
  }

  /* No wake during or after the deletion: a Ctrl-C from here on ends the
   * program at once. */
  sa.sa_handler = SIG_DFL;
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGTERM, &sa, NULL);
  for (int i = 0; i < SOURCES; ++i) ldr_delete(loaders[i]);
  ldr_terminate();
  return status;
}
