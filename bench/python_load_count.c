/* FRAMES loads of 1920x1080 colour frames through ldr_load_timeout, each
 * frame's three planes released, on the virtual camera delivering each frame
 * at once from one still scene: the C side of bench/python_arm_count.sh,
 * which compares its instructions with bench/python_load_count.py's.
 *
 *   python_load_count FRAMES */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <framefeed/loader.h>

#include "vcam.h"

int main(int argc, char **argv) {
  const int frames = argc > 1 ? atoi(argv[1]) : 1;
  static unsigned char grey[1920 * 1080 * 2];
  memset(grey, 0x80, sizeof grey);
  vcam_set_rate(0);
  vcam_set_scene_bytes(grey, sizeof grey);
  ldr_init();
  ldr_loader *loader = ldr_create("/dev/ycbcr", "1920x1080", 1);
  if (!loader) return 1;
  for (int i = 0; i < frames; ++i) {
    ldr_image image;
    if (!ldr_load_timeout(loader, &image, 1000)) return 1;
    for (int p = 0; p < 3; ++p) ldr_image_release(loader, image.data[p]);
  }
  ldr_delete(loader);
  ldr_terminate();
  printf("%d frames\n", frames);
  return 0;
}
