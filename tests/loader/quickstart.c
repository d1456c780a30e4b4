#include <inttypes.h>
#include <stdio.h>

#include <framefeed/loader.h>

int main(void) {
  ldr_init();
  ldr_loader *loader = ldr_create("/dev/vca", "320x240", 0);
  if (!loader) return 1;
  int frames = 0;
  for (; frames < 10; ++frames) {
    ldr_image image;
    if (!ldr_load(loader, &image)) break;
    printf("frame %d: %" PRIu64 " ns, %dx%d, first pixel %u\n", frames, image.timestamp, image.width,
           image.height, image.data[0][0]);
    ldr_image_release(loader, image.data[0]);
  }
  ldr_delete(loader);
  ldr_terminate();
  return frames == 10 ? 0 : 1;
}
