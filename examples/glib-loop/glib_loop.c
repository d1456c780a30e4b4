/*
 * Two cameras in a GLib main loop: the loop watches the wait descriptor of
 * each loader (ldr_wait_fd) with g_unix_fd_add, and takes the frames when
 * one turns readable; Ctrl-C quits the loop through g_unix_signal_add. No
 * thread waits for frames, and the loop stays free for everything else.
 *
 *   glib_loop [COUNT]    frames of each source (default 10; 0: until Ctrl-C)
 *
 * Build: make (pkg-config), or
 *   cc glib_loop.c $(pkg-config --cflags --libs framefeed glib-2.0)
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
static int status;

static gboolean all_done(void) {
  if (count == 0) return FALSE;
  for (int i = 0; i < SOURCES; ++i)
    if (sources[i].frames < count) return FALSE;
  return TRUE;
}

/*
 * Takes every frame that is there with 0 ms loads, until one answers
 * ETIMEDOUT: that one leaves the next request armed, and the descriptor
 * turns readable again when its frame comes. False after a failure.
 */
static gboolean take_frames(source *s) {
  ldr_image image;
  while ((count == 0 || s->frames < count) && ldr_load_timeout(s->loader, &image, 0)) {
    printf("%s frame %d: %dx%d%s time %llu ns\n", s->device, s->frames++, image.width, image.height,
           image.data[1] ? " colour" : "", (unsigned long long)image.timestamp);
    for (int p = 0; p < 3; ++p)
      if (image.data[p]) ldr_image_release(s->loader, image.data[p]);
  }
  fflush(stdout);
  if (count != 0 && s->frames >= count) return TRUE;
  if (errno == ETIMEDOUT) return TRUE;
  fprintf(stderr, "glib_loop: %s: %s\n", s->device, strerror(errno));
  return FALSE;
}

static gboolean on_ready(gint fd, GIOCondition condition, gpointer data) {
  (void)fd;
  (void)condition;
  source *s = data;
  if (!take_frames(s)) {
    status = 1;
    s->watch = 0;
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  if (all_done()) g_main_loop_quit(loop);
  return G_SOURCE_CONTINUE;
}

static gboolean on_sigint(gpointer data) {
  (void)data;
  printf("stopped\n");
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  count = argc > 1 ? atoi(argv[1]) : 10;
  if (ldr_init() != 0) {
    fprintf(stderr, "glib_loop: cannot start the library\n");
    return 1;
  }
  loop = g_main_loop_new(NULL, FALSE);
  for (int i = 0; i < SOURCES && status == 0; ++i) {
    source *s = &sources[i];
    s->loader = ldr_create(s->device, s->resolution, s->colour);
    const int fd = s->loader ? ldr_wait_fd(s->loader) : -1;
    if (fd < 0) {
      /* The library's message above says why; on a PC the usual one is
       * that the virtual camera is not preloaded. */
      fprintf(stderr, "glib_loop: cannot open %s at %s (on a PC, preload libvcam.so: see README)\n",
              s->device, s->resolution);
      status = 1;
    } else if (!take_frames(s)) { /* arms the first request */
      status = 1;
    } else {
      s->watch = g_unix_fd_add(fd, G_IO_IN, on_ready, s);
    }
  }
  if (status == 0 && !all_done()) {
    g_unix_signal_add(SIGINT, on_sigint, NULL);
    g_main_loop_run(loop);
  }
  /* The watches go before the descriptors they watch. */
  for (int i = 0; i < SOURCES; ++i) {
    if (sources[i].watch) g_source_remove(sources[i].watch);
    ldr_delete(sources[i].loader);
  }
  g_main_loop_unref(loop);
  ldr_terminate();
  return status;
}
