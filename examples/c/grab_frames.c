/*
 * Grabs a few frames through the C API and prints their size, capture time
 * and mean brightness.
 *
 *   grab_frames [DEVICE [RESOLUTION [COUNT]]]    defaults: /dev/vca 320x240 5
 *
 * Build: make (see Makefile); on a PC run it as LD_PRELOAD=libvcam.so ./grab_frames
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <framefeed/loader.h>

/* The camera's devices are missing altogether: on a PC, the virtual camera
 * is not preloaded (it is what opens them there). */
static int no_camera(void) {
  const int fd = open("/dev/ycbcr", O_RDWR);
  if (fd >= 0) close(fd);
  return fd < 0 && errno == ENOENT;
}

int main(int argc, char **argv) {
  const char *device = argc > 1 ? argv[1] : "/dev/vca";
  const char *resolution = argc > 2 ? argv[2] : "320x240";
  int count = argc > 3 ? atoi(argv[3]) : 5;

  if (ldr_init() != 0) {
    fprintf(stderr, "grab_frames: cannot start the library\n");
    return 1;
  }
  ldr_loader *loader = ldr_create(device, resolution, 0);
  if (!loader) {
    /* The library's message above says why. */
    fprintf(stderr, "grab_frames: cannot open %s at %s%s\n", device, resolution,
            no_camera() ? " (on a PC, preload libvcam.so: see README)" : "");
    ldr_terminate();
    return 1;
  }

  int status = 0;
  for (int i = 0; i < count; ++i) {
    ldr_image image;
    if (!ldr_load(loader, &image)) {
      fprintf(stderr, "grab_frames: no frame from %s\n", device);
      status = 1;
      break;
    }
    unsigned long long sum = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) sum += image.data[0][(long)y * image.stride + x];
    unsigned long long pixels = (unsigned long long)image.width * (unsigned long long)image.height;
    printf("frame %d: %dx%d stride %d time %llu ns mean %.1f\n", i, image.width, image.height,
           image.stride, (unsigned long long)image.timestamp,
           pixels ? (double)sum / (double)pixels : 0.0);
    /* One release per plane; a luma image has one. */
    ldr_image_release(loader, image.data[0]);
  }

  ldr_delete(loader);
  ldr_terminate();
  return status;
}
