/* A C user of the colour-space header: it must compile as C11 and link. */
#include "framefeed/cspace.h"

int cspace_c_user_red_round_trip(uint8_t out_rgb[3]) {
  const uint8_t r = 255, g = 0, b = 0;
  uint8_t y, cb, cr;
  if (cspace_rgb_to_ycbcr_u8(&y, 1, &cb, 1, &cr, 1, &r, 1, &g, 1, &b, 1, 1, 1) != 0) return -1;
  return cspace_ycbcr_to_rgb_u8(&out_rgb[0], 1, &out_rgb[1], 1, &out_rgb[2], 1, &y, 1, &cb, 1, &cr,
                                1, 1, 1);
}
