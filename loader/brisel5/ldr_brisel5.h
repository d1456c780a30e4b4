/*
 * The loader record of the brisel5 platform and the back-end slot types.
 * Internal to the library (and to its white-box tests).
 */
#ifndef FRAMEFEED_LDR_BRISEL5_H
#define FRAMEFEED_LDR_BRISEL5_H

#include <pthread.h>
#include <stdint.h>

#include "cam_ioctl.h"
#include "framefeed/loader.h"

extern "C" {

typedef int (*ldr_init_device_fn)(ldr_loader *loader, const char *device, const char *resolution,
                                  uint8_t colour);
typedef int (*ldr_decode_fn)(ldr_loader *loader, ldr_image *image);
typedef int (*ldr_terminate_fn)(ldr_loader *loader);

/* Node of the list of frames passed to the application (VCA pass-through). */
typedef struct vmem_buffer {
  struct vmem_buffer *next; /* older node, or null */
  uint32_t handle;          /* driver handle and mapping offset */
  void *mapping;            /* start of the mapping (its header) */
  uint32_t size;            /* pixel bytes; the mapping is size + 128 bytes */
} vmem_buffer;

/*
 * The loader record: allocated zero-filled by ldr_create, fd -1 until a back
 * end opens its device. Only the group of the record's own kind is used.
 */
struct ldr_loader {
  cam_image_params params; /* delivered size and colour flag */
  int32_t scale;           /* VCA: halvings; YCbCr: doublings, -1 after a failed negotiation */
  int32_t fd;              /* open device, or -1 */
  uint32_t request_handle; /* handle (mapping offset) of the current request */
  uint32_t device_kind;    /* LDR_DEVICE_VCA or LDR_DEVICE_YCBCR */
  ldr_init_device_fn init_device;
  ldr_decode_fn decode;
  ldr_terminate_fn terminate_request;
  uint32_t source_id; /* VCA: camera << 8 */
  void *request_map;  /* VCA: current frame buffer; YCbCr: encode control block */

  /* YCbCr group */
  cam_vidstream_request *stream_request; /* heap record of the stream */
  void *frame_map;                       /* mapped frame buffer */
  uint32_t vmem_handle;                  /* VMEM frame buffer handle */

  /* VCA group */
  cam_vca_prescaler vca_prescaler;
  uint32_t lut_mode;
  cam_vca_request vca_request;
  uint32_t lut_kind;
  int32_t camera;
  uint8_t prescale;  /* "!" */
  uint8_t pass_vmem; /* "@" */
  uint8_t vmem_lock_ready; /* vmem_lock was initialised */
  vmem_buffer *vmem_list;  /* newest first; guarded by vmem_lock */
  int32_t vmem_count;      /* accessed atomically; changed under vmem_lock */
  pthread_mutex_t vmem_lock;
};

} /* extern "C" */

#endif
