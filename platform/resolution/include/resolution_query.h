/*
 * Resolution query of the encoder device, which the platform's resolution
 * library (check_resolution) issues and the virtual camera answers. The
 * loader never issues it: it asks the resolution library instead.
 */
#ifndef PLATFORM_RESOLUTION_QUERY_H
#define PLATFORM_RESOLUTION_QUERY_H

#include <brisel5/cam_ioctl.h>

typedef struct cam_resolution_query {
  char text[64];  /* resolution text, NUL-terminated */
  int32_t valid;  /* out: non-zero when the device delivers that resolution */
  int32_t width;  /* out: size to program, or the native width when refused */
  int32_t height; /* out: likewise */
  int32_t reserved[2];
} cam_resolution_query;

#define CAM_IOC_CHECK_RESOLUTION \
  CAM_IOC(CAM_IOC_DIR_READ | CAM_IOC_DIR_WRITE, CAM_IOC_TYPE, 0x70, sizeof(cam_resolution_query))

CAM_STATIC_ASSERT(sizeof(cam_resolution_query) == 84, "cam_resolution_query size");

#endif /* PLATFORM_RESOLUTION_QUERY_H */
