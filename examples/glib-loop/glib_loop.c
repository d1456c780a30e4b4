/*
 * Two cameras in a GLib main loop: the loop watches the wait descriptor of
 * each loader (ldr_wait_fd) with g_unix_fd_add, and takes one frame when one
 * turns readable; Ctrl-C quits the loop through g_unix_signal_add. No thread
 * waits for frames, and the loop stays free for everything else, also when
 * the work on each frame takes longer than the camera's frame interval.
 *
 *   glib_loop [COUNT [WORK_MS]]
 *     COUNT    frames of each source (default 10; 0: until Ctrl-C)
 *     WORK_MS  milliseconds of processor time spent on each frame, standing
 *              for an application's processing (default 0)
 *
 * Build: make (pkg-config), or
 *   cc glib_loop.c $(pkg-config --cflags --libs framefeed glib-2.0)
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <framefeed/loader.h>

typedef struct source {
  const char *device;
  const char *resolution;
  unsigned colour;
  ldr_loader *loader;
  int frames;
  guint watch; /* of the loop, on the loader's wait descriptor */
} source;

static source sources[] = {
    {"/dev/vca", "320x240", 0, NULL, 0, 0},
    {"/dev/ycbcr", "640x480", 1, NULL, 0, 0},
};
#define SOURCES ((int)(sizeof sources / sizeof sources[0]))

static GMainLoop *loop;
static int count;
static int work_ms;
static int status;

static gboolean all_done(void) {
  if (count == 0) return FALSE;
  for (int i = 0; i < SOURCES; ++i)
    if (sources[i].frames < count) return FALSE;
  return TRUE;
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

/*
 * One readiness: takes at most one frame with a 0 ms load, works on it, and
 * arms the next request, so that the loop serves the other source and the
 * signal between frames. False after a failure.
 */
static gboolean take_frame(source *s) {
  ldr_image image;
  if (ldr_load_timeout(s->loader, &image, 0)) {
    printf("%s frame %d: %dx%d%s time %llu ns\n", s->device, s->frames++, image.width, image.height,
           image.data[1] ? " colour" : "", (unsigned long long)image.timestamp);
    fflush(stdout);
    work(work_ms);
    for (int p = 0; p < 3; ++p)
      if (image.data[p]) ldr_image_release(s->loader, image.data[p]);
  } else if (errno != ETIMEDOUT) { /* not there yet: the request stays armed */
    fprintf(stderr, "glib_loop: %s: %s\n", s->device, strerror(errno));
    return FALSE;
  }
  if (count != 0 && s->frames >= count) return TRUE;
  if (ldr_arm(s->loader)) return TRUE;
  fprintf(stderr, "glib_loop: %s: %s\n", s->device, strerror(errno));
  return FALSE;
}

static gboolean on_ready(gint fd, GIOCondition condition, gpointer data) {
  (void)fd;
  (void)condition;
  source *s = data;
  if (!take_frame(s)) {
    status = 1;
    g_main_loop_quit(loop);
  } else if (all_done()) {
    g_main_loop_quit(loop);
  }
  if (status != 0 || (count != 0 && s->frames >= count)) {
    s->watch = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

static gboolean on_sigint(gpointer data) {
  (void)data;
  printf("stopped\n");
  g_main_loop_quit(loop);
  return G_SOURCE_CONTINUE; /* removed with the rest at the end */
}

int main(int argc, char **argv) {
  count = argc > 1 ? atoi(argv[1]) : 10;
  work_ms = argc > 2 ? atoi(argv[2]) : 0;
  if (ldr_init() != 0) {
    fprintf(stderr, "glib_loop: cannot start the library\n");
    return 1;
  }
  loop = g_main_loop_new(NULL, FALSE);
  /* Ctrl-C from the start, and before the frames: at a higher priority,
   * the next round of the loop takes it first. */
  const guint sigint = g_unix_signal_add_full(G_PRIORITY_HIGH, SIGINT, on_sigint, NULL, NULL);
  for (int i = 0; i < SOURCES && status == 0; ++i) {
    source *s = &sources[i];
    s->loader = ldr_create(s->device, s->resolution, s->colour);
    const int fd = s->loader ? ldr_wait_fd(s->loader) : -1;
    if (fd < 0) {
      /* The library's message above says why. */
      fprintf(stderr, "glib_loop: cannot open %s at %s%s\n", s->device, s->resolution,
              no_camera() ? " (on a PC, preload libvcam.so: see README)" : "");
      status = 1;
    } else if (!ldr_arm(s->loader)) { /* the first request */
      fprintf(stderr, "glib_loop: %s: %s\n", s->device, strerror(errno));
      status = 1;
    } else {
      s->watch = g_unix_fd_add(fd, G_IO_IN, on_ready, s);
    }
  }
  if (status == 0 && !all_done()) g_main_loop_run(loop);
  /* The watches go before the descriptors they watch. */
  for (int i = 0; i < SOURCES; ++i) {
    if (sources[i].watch) g_source_remove(sources[i].watch);
    ldr_delete(sources[i].loader);
  }
  g_source_remove(sigint);
  g_main_loop_unref(loop);
  ldr_terminate();
  return status;
}
