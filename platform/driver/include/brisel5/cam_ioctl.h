/*
 * Camera driver interface of the brisel5 platform: request codes and the
 * records exchanged with the driver, byte for byte as the driver expects them.
 *
 * Every record is little-endian, packed at the offsets checked below; the
 * checks run in every translation unit that includes this header, in C and
 * in C++, so a layout change cannot go unnoticed on any target.
 *
 * Used by the loader, by the virtual camera that stands in for the driver on
 * development machines, and by the platform stand-ins. Target brisel5_driver;
 * included as <brisel5/cam_ioctl.h>.
 */
#ifndef FRAMEFEED_CAM_IOCTL_H
#define FRAMEFEED_CAM_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CAM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define CAM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/*
 * Request codes: direction in bits 29-31 (1 none, 2 read, 4 write), record
 * size in bits 16-28, type in bits 8-15, number in bits 0-7.
 */
#define CAM_IOC_DIR_NONE 1u
#define CAM_IOC_DIR_READ 2u
#define CAM_IOC_DIR_WRITE 4u
#define CAM_IOC_TYPE 0x2au /* '*' */

#define CAM_IOC(dir, type, nr, size)                                              \
  ((unsigned long)(((uint32_t)(dir) << 29) | (((uint32_t)(size)&0x1fffu) << 16) | \
                   (((uint32_t)(type)&0xffu) << 8) | ((uint32_t)(nr)&0xffu)))
#define CAM_IO(nr) CAM_IOC(CAM_IOC_DIR_NONE, CAM_IOC_TYPE, (nr), 0)
#define CAM_IOR(nr, size) CAM_IOC(CAM_IOC_DIR_READ, CAM_IOC_TYPE, (nr), (size))
#define CAM_IOW(nr, size) CAM_IOC(CAM_IOC_DIR_WRITE, CAM_IOC_TYPE, (nr), (size))

#define CAM_IOC_DIR_OF(code) (((uint32_t)(code) >> 29) & 0x7u)
#define CAM_IOC_SIZE_OF(code) (((uint32_t)(code) >> 16) & 0x1fffu)
#define CAM_IOC_TYPE_OF(code) (((uint32_t)(code) >> 8) & 0xffu)
#define CAM_IOC_NR_OF(code) ((uint32_t)(code)&0xffu)

/* Image parameters: capture size (GET_PARAMS) or delivered size (SET_PARAMS). */
typedef struct cam_image_params {
  uint8_t colour; /* 0: luma only; non-zero: colour */
  uint8_t reserved1[3];
  uint32_t word4; /* always written 0 */
  uint8_t reserved8[8];
  int32_t width;  /* pixels */
  int32_t height; /* pixels */
  uint8_t reserved24[416];
  uint32_t word440; /* always written 1 */
} cam_image_params;

/* Prescaler: the driver reduces by (1024 + fraction) / 1024. */
typedef struct cam_vca_prescaler {
  int32_t fraction;
  uint32_t reserved[6];
} cam_vca_prescaler;

/* Lookup table record: points at 513 unsigned 16-bit entries. */
typedef struct cam_vca_lut {
  uint32_t word0;     /* 3 */
  uint32_t source_id; /* camera << 8 */
  uint32_t size;      /* table bytes, 1026 */
  uint32_t table;     /* table address (32-bit on the camera) */
  uint32_t word16;    /* 1 */
  uint32_t word20;    /* 0 */
} cam_vca_lut;

#define CAM_VCA_LUT_ENTRIES 513
#define CAM_VCA_LUT_BYTES (CAM_VCA_LUT_ENTRIES * 2)

/* VCA request: one frame buffer of the delivered size. */
typedef struct cam_vca_request {
  uint32_t lut_enable;   /* 3 with a lookup table, else 0 */
  uint32_t scale;        /* halvings, 0..4 */
  uint32_t prescaler_on; /* 1 when the prescaler fraction applies */
  uint32_t reserved[29];
} cam_vca_request;

/* Header of every mapped VCA frame buffer; the pixels follow it. */
typedef struct vca_frame_header {
  uint32_t reserved0[8];
  uint32_t state; /* 2: armed for the next frame */
  uint32_t reserved36;
  uint32_t source_id;   /* camera << 8, written by the client */
  int32_t capture_sec;  /* monotonic capture time, seconds */
  int32_t capture_usec; /* and microseconds */
  uint32_t reserved52[19];
} vca_frame_header;

#define VCA_FRAME_HEADER_SIZE 128
#define VCA_STATE_ARMED 2u

/* Encoder stream record handed to VIDSTREAM_CREATE. */
typedef struct cam_vidstream_request {
  uint32_t word0; /* 2 */
  uint8_t byte4;  /* 1 */
  uint8_t reserved5[15];
  int32_t width;
  int32_t height;
  uint8_t reserved28[612];
} cam_vidstream_request;

/* Encode request control block, shared between driver and client. */
typedef struct cam_encode_request {
  uint32_t word0; /* 2 */
  uint8_t reserved4[16];
  int32_t word20; /* -1 */
  uint8_t reserved24[516];
  uint32_t word540; /* 30 */
  uint32_t reserved544;
  uint32_t buffer_handle; /* VMEM handle and mapping offset of the frame buffer */
  int32_t buffer_length;  /* frame buffer bytes */
  int32_t data_length;    /* bytes of image data, written by the driver */
  int32_t capture_sec;    /* monotonic capture time, written by the driver */
  int32_t capture_usec;
  uint8_t reserved568[16];
  uint32_t word584; /* 2, written before every read request */
  uint8_t reserved588[8];
} cam_encode_request;

#define CAM_ENCODE_REQUEST_SIZE 596
#define CAM_VIDSTREAM_REQUEST_SIZE 640
#define CAM_IMAGE_PARAMS_SIZE 444

/* Requests. "val" requests take their argument by value. */
#define CAM_IOC_GET_PARAMS CAM_IOR(0x14, sizeof(cam_image_params))
#define CAM_IOC_SET_PARAMS CAM_IOW(0x15, sizeof(cam_image_params))
#define CAM_IOC_VCA_PRESCALER CAM_IOW(0x50, sizeof(cam_vca_prescaler))
#define CAM_IOC_VCA_LUT CAM_IOW(0x0f, sizeof(cam_vca_lut))
#define CAM_IOC_VCA_ADD CAM_IOW(0x51, sizeof(cam_vca_request))
#define CAM_IOC_VCA_REMOVE CAM_IOW(0x52, sizeof(uint32_t)) /* val handle */
#define CAM_IOC_VIDSTREAM_CREATE CAM_IOW(0xe0, sizeof(cam_vidstream_request))
#define CAM_IOC_VIDSTREAM_DESTROY CAM_IO(0xe3)
#define CAM_IOC_ALLOC_VMEM_BUFFER CAM_IO(0x90)                          /* val length */
#define CAM_IOC_FREE_VMEM_BUFFER CAM_IO(0x91)                           /* val handle */
#define CAM_IOC_ENCODE_ADD CAM_IOW(0x11, sizeof(uint32_t))              /* val 2 */
#define CAM_IOC_ENCODE_READ CAM_IOR(0x10, sizeof(uint32_t))             /* val handle */
#define CAM_IOC_ENCODE_REMOVE CAM_IOW(0x12, sizeof(cam_encode_request)) /* val handle */

/* Layout checks. */
CAM_STATIC_ASSERT(sizeof(cam_image_params) == 444, "cam_image_params size");
CAM_STATIC_ASSERT(offsetof(cam_image_params, colour) == 0, "cam_image_params.colour");
CAM_STATIC_ASSERT(offsetof(cam_image_params, word4) == 4, "cam_image_params.word4");
CAM_STATIC_ASSERT(offsetof(cam_image_params, width) == 16, "cam_image_params.width");
CAM_STATIC_ASSERT(offsetof(cam_image_params, height) == 20, "cam_image_params.height");
CAM_STATIC_ASSERT(offsetof(cam_image_params, word440) == 440, "cam_image_params.word440");

CAM_STATIC_ASSERT(sizeof(cam_vca_prescaler) == 28, "cam_vca_prescaler size");
CAM_STATIC_ASSERT(offsetof(cam_vca_prescaler, fraction) == 0, "cam_vca_prescaler.fraction");

CAM_STATIC_ASSERT(sizeof(cam_vca_lut) == 24, "cam_vca_lut size");
CAM_STATIC_ASSERT(offsetof(cam_vca_lut, word0) == 0, "cam_vca_lut.word0");
CAM_STATIC_ASSERT(offsetof(cam_vca_lut, source_id) == 4, "cam_vca_lut.source_id");
CAM_STATIC_ASSERT(offsetof(cam_vca_lut, size) == 8, "cam_vca_lut.size");
CAM_STATIC_ASSERT(offsetof(cam_vca_lut, table) == 12, "cam_vca_lut.table");
CAM_STATIC_ASSERT(offsetof(cam_vca_lut, word16) == 16, "cam_vca_lut.word16");
CAM_STATIC_ASSERT(offsetof(cam_vca_lut, word20) == 20, "cam_vca_lut.word20");

CAM_STATIC_ASSERT(sizeof(cam_vca_request) == 128, "cam_vca_request size");
CAM_STATIC_ASSERT(offsetof(cam_vca_request, lut_enable) == 0, "cam_vca_request.lut_enable");
CAM_STATIC_ASSERT(offsetof(cam_vca_request, scale) == 4, "cam_vca_request.scale");
CAM_STATIC_ASSERT(offsetof(cam_vca_request, prescaler_on) == 8, "cam_vca_request.prescaler_on");

CAM_STATIC_ASSERT(sizeof(vca_frame_header) == VCA_FRAME_HEADER_SIZE, "vca_frame_header size");
CAM_STATIC_ASSERT(offsetof(vca_frame_header, state) == 32, "vca_frame_header.state");
CAM_STATIC_ASSERT(offsetof(vca_frame_header, source_id) == 40, "vca_frame_header.source_id");
CAM_STATIC_ASSERT(offsetof(vca_frame_header, capture_sec) == 44, "vca_frame_header.capture_sec");
CAM_STATIC_ASSERT(offsetof(vca_frame_header, capture_usec) == 48, "vca_frame_header.capture_usec");

CAM_STATIC_ASSERT(sizeof(cam_vidstream_request) == CAM_VIDSTREAM_REQUEST_SIZE,
                  "cam_vidstream_request size");
CAM_STATIC_ASSERT(offsetof(cam_vidstream_request, word0) == 0, "cam_vidstream_request.word0");
CAM_STATIC_ASSERT(offsetof(cam_vidstream_request, byte4) == 4, "cam_vidstream_request.byte4");
CAM_STATIC_ASSERT(offsetof(cam_vidstream_request, width) == 20, "cam_vidstream_request.width");
CAM_STATIC_ASSERT(offsetof(cam_vidstream_request, height) == 24, "cam_vidstream_request.height");

CAM_STATIC_ASSERT(sizeof(cam_encode_request) == CAM_ENCODE_REQUEST_SIZE, "cam_encode_request size");
CAM_STATIC_ASSERT(offsetof(cam_encode_request, word0) == 0, "cam_encode_request.word0");
CAM_STATIC_ASSERT(offsetof(cam_encode_request, word20) == 20, "cam_encode_request.word20");
CAM_STATIC_ASSERT(offsetof(cam_encode_request, word540) == 540, "cam_encode_request.word540");
CAM_STATIC_ASSERT(offsetof(cam_encode_request, buffer_handle) == 548,
                  "cam_encode_request.buffer_handle");
CAM_STATIC_ASSERT(offsetof(cam_encode_request, buffer_length) == 552,
                  "cam_encode_request.buffer_length");
CAM_STATIC_ASSERT(offsetof(cam_encode_request, data_length) == 556,
                  "cam_encode_request.data_length");
CAM_STATIC_ASSERT(offsetof(cam_encode_request, capture_sec) == 560,
                  "cam_encode_request.capture_sec");
CAM_STATIC_ASSERT(offsetof(cam_encode_request, capture_usec) == 564,
                  "cam_encode_request.capture_usec");
CAM_STATIC_ASSERT(offsetof(cam_encode_request, word584) == 584, "cam_encode_request.word584");

/* Request codes as the driver defines them. */
CAM_STATIC_ASSERT(CAM_IOC_GET_PARAMS == 0x41bc2a14ul, "CAM_IOC_GET_PARAMS");
CAM_STATIC_ASSERT(CAM_IOC_SET_PARAMS == 0x81bc2a15ul, "CAM_IOC_SET_PARAMS");
CAM_STATIC_ASSERT(CAM_IOC_VCA_PRESCALER == 0x801c2a50ul, "CAM_IOC_VCA_PRESCALER");
CAM_STATIC_ASSERT(CAM_IOC_VCA_LUT == 0x80182a0ful, "CAM_IOC_VCA_LUT");
CAM_STATIC_ASSERT(CAM_IOC_VCA_ADD == 0x80802a51ul, "CAM_IOC_VCA_ADD");
CAM_STATIC_ASSERT(CAM_IOC_VCA_REMOVE == 0x80042a52ul, "CAM_IOC_VCA_REMOVE");
CAM_STATIC_ASSERT(CAM_IOC_VIDSTREAM_CREATE == 0x82802ae0ul, "CAM_IOC_VIDSTREAM_CREATE");
CAM_STATIC_ASSERT(CAM_IOC_VIDSTREAM_DESTROY == 0x20002ae3ul, "CAM_IOC_VIDSTREAM_DESTROY");
CAM_STATIC_ASSERT(CAM_IOC_ALLOC_VMEM_BUFFER == 0x20002a90ul, "CAM_IOC_ALLOC_VMEM_BUFFER");
CAM_STATIC_ASSERT(CAM_IOC_FREE_VMEM_BUFFER == 0x20002a91ul, "CAM_IOC_FREE_VMEM_BUFFER");
CAM_STATIC_ASSERT(CAM_IOC_ENCODE_ADD == 0x80042a11ul, "CAM_IOC_ENCODE_ADD");
CAM_STATIC_ASSERT(CAM_IOC_ENCODE_READ == 0x40042a10ul, "CAM_IOC_ENCODE_READ");
CAM_STATIC_ASSERT(CAM_IOC_ENCODE_REMOVE == 0x82542a12ul, "CAM_IOC_ENCODE_REMOVE");

#endif /* FRAMEFEED_CAM_IOCTL_H */
