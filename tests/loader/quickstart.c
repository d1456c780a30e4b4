/*
 * Prints the timestamps of ten camera frames and exits 0 only if all load.
 */
#include <inttypes.h>
#include <stdio.h>

#include <framefeed/loader.h>

int main(void) {
  ldr_init();
  ldr_loader *loader = ldr_create("/dev/vca", "320x240", 0);
  if (!loader) return 1;
  int frames = 0;
  /* The count is tested first, as an eleventh frame would never be released. */
  for (ldr_image image; frames < 10 && ldr_load(loader, &image); ++frames) {
    printf("frame %d: %" PRIu64 " ns\n", frames, image.timestamp);
    ldr_image_release(loader, image.data[0]);
  }
  ldr_delete(loader);
  ldr_terminate();
  return frames == 10 ? 0 : 1;
}
