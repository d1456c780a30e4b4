#include <errno.h>
#include <inttypes.h>
#include <signal.h>
#include <stdio.h>

#include <framefeed/loader.h>

static ldr_loader *loader;

static void on_ctrl_c(int sig) {
  (void)sig;
  ldr_wake(loader); /* async-signal-safe: the waiting load returns 0, errno ECANCELED */
}

int main(void) {
  ldr_init();
  loader = ldr_create("/dev/vca", "320x240", 0);
  if (!loader) return 1;
  signal(SIGINT, on_ctrl_c);
  int frames = 0;
  for (ldr_image image; frames < 10; ++frames) {
    if (!ldr_load_timeout(loader, &image, 2000)) {
      if (errno == ETIMEDOUT)
        fprintf(stderr, "no frame within 2 s: the camera is silent\n");
      else if (errno == ECANCELED) /* ldr_wake */
        fprintf(stderr, "stopped by Ctrl-C\n");
      else
        perror("no frame"); /* a failure, which the library logged */
      break;
    }
    printf("frame %d: %" PRIu64 " ns\n", frames, image.timestamp);
    ldr_image_release(loader, image.data[0]);
  }
  signal(SIGINT, SIG_DFL); /* no wake reaches the loader once it is deleted */
  ldr_delete(loader);
  ldr_terminate();
  return frames == 10 ? 0 : 1;
}
