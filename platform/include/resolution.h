/*
 * Resolution library of the camera platform (libresolution.so): whether the
 * encoder device accepts a resolution.
 *
 * On the camera this library comes with the platform; on a development
 * machine the stand-in built from platform/resolution provides it.
 */
#ifndef PLATFORM_RESOLUTION_H
#define PLATFORM_RESOLUTION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct resolution_result {
  int32_t valid; /* non-zero when the device accepts the text */
  int32_t width; /* size to program; the native size when refused */
  int32_t height;
  int32_t word3;
  int32_t word4;
} resolution_result;

/* Fills words 0 to 2 of result for the resolution text ("640x480") on the
 * open device fd. mode is 1. The return value carries no meaning. */
int check_resolution(resolution_result *result, const char *text, int fd, int mode);

#ifdef __cplusplus
}
#endif

#endif
