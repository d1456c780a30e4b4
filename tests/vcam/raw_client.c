/*
 * A plain C client of the virtual camera, as an application without the
 * loader would drive the driver: a VCA buffer on /dev/cam0 (add, map, arm,
 * select) and the read requests of a /dev/ycbcr device, five frames each.
 * Run with VCAM_RATE set: checks that frames come at that rate with rising
 * capture times, that the sensor has the size VCAM_SENSOR gives, and that
 * nothing is left open or mapped at the end.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include <brisel5/cam_ioctl.h>
#include "vcam.h"

#define FRAMES 5

static int failures;

#define CHECK(cond)                                                                    \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, #cond, strerror(errno)); \
      ++failures;                                                                      \
    }                                                                                  \
  } while (0)

static void *val(uint32_t v) { return (void *)(uintptr_t)v; }

static int wait_readable(int fd) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  return select(fd + 1, &set, NULL, NULL, NULL);
}

/* Capture times in microseconds; each at least one frame period after the
 * previous one (less a microsecond for the rounding of the stamps). */
static void check_times(const char *what, const int64_t *us, double rate) {
  const int64_t period = (int64_t)(1e6 / rate) - 1;
  for (int i = 1; i < FRAMES; ++i) {
    printf("%s frame %d: +%lld us\n", what, i, (long long)(us[i] - us[i - 1]));
    CHECK(us[i] - us[i - 1] >= period);
  }
}

static void vca(double rate, int sensor_w, int sensor_h) {
  int fd = open("/dev/cam0", O_RDWR);
  CHECK(fd >= 0);
  cam_image_params params;
  memset(&params, 0, sizeof params);
  CHECK(ioctl(fd, CAM_IOC_GET_PARAMS, &params) == 0);
  printf("sensor %dx%d\n", params.width, params.height);
  if (sensor_w > 0) CHECK(params.width == sensor_w && params.height == sensor_h);

  cam_vca_request rq;
  memset(&rq, 0, sizeof rq);
  rq.scale = 1;
  int handle = ioctl(fd, CAM_IOC_VCA_ADD, &rq);
  CHECK(handle > 0);
  const size_t length =
      (size_t)(params.width / 2) * (size_t)(params.height / 2) + VCA_FRAME_HEADER_SIZE;
  unsigned char *map = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, handle);
  CHECK(map != MAP_FAILED);
  if (map == MAP_FAILED) exit(1);
  vca_frame_header *hdr = (vca_frame_header *)map;

  int64_t us[FRAMES];
  for (int i = 0; i < FRAMES; ++i) {
    hdr->state = VCA_STATE_ARMED;
    CHECK(wait_readable(fd) == 1);
    us[i] = (int64_t)hdr->capture_sec * 1000000 + hdr->capture_usec;
  }
  check_times("vca", us, rate);

  CHECK(munmap(map, length) == 0);
  CHECK(ioctl(fd, CAM_IOC_VCA_REMOVE, val((uint32_t)handle)) == 0);
  CHECK(close(fd) == 0);
}

static void ycbcr(double rate) {
  int fd = open("/dev/ycbcr0", O_RDWR);
  CHECK(fd >= 0);
  const int w = 320, h = 240;
  cam_image_params params;
  memset(&params, 0, sizeof params);
  params.width = w;
  params.height = h;
  params.word440 = 1;
  CHECK(ioctl(fd, CAM_IOC_SET_PARAMS, &params) == 0);
  cam_vidstream_request stream;
  memset(&stream, 0, sizeof stream);
  stream.word0 = 2;
  stream.byte4 = 1;
  stream.width = w;
  stream.height = h;
  CHECK(ioctl(fd, CAM_IOC_VIDSTREAM_CREATE, &stream) == 0);

  const uint32_t length = (uint32_t)w * (uint32_t)h * 2;
  int vmem = ioctl(fd, CAM_IOC_ALLOC_VMEM_BUFFER, val(length));
  CHECK(vmem > 0);
  int req = ioctl(fd, CAM_IOC_ENCODE_ADD, val(2));
  CHECK(req > 0);
  cam_encode_request *cb =
      mmap(NULL, CAM_ENCODE_REQUEST_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, req);
  CHECK(cb != MAP_FAILED);
  unsigned char *frame = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, vmem);
  CHECK(frame != MAP_FAILED);
  if (cb == MAP_FAILED || frame == MAP_FAILED) exit(1);
  cb->word0 = 2;
  cb->word20 = -1;
  cb->word540 = 30;
  cb->buffer_handle = (uint32_t)vmem;
  cb->buffer_length = (int32_t)length;

  int64_t us[FRAMES];
  for (int i = 0; i < FRAMES; ++i) {
    cb->word584 = 2;
    CHECK(ioctl(fd, CAM_IOC_ENCODE_READ, val((uint32_t)req)) == 0);
    CHECK(wait_readable(fd) == 1);
    CHECK(cb->data_length == 2 * w * h);
    us[i] = (int64_t)cb->capture_sec * 1000000 + cb->capture_usec;
  }
  check_times("ycbcr", us, rate);

  CHECK(ioctl(fd, CAM_IOC_VIDSTREAM_DESTROY, NULL) == 0);
  CHECK(munmap(frame, length) == 0);
  CHECK(ioctl(fd, CAM_IOC_FREE_VMEM_BUFFER, val((uint32_t)vmem)) == 0);
  CHECK(munmap(cb, CAM_ENCODE_REQUEST_SIZE) == 0);
  CHECK(ioctl(fd, CAM_IOC_ENCODE_REMOVE, val((uint32_t)req)) == 0);
  CHECK(close(fd) == 0);
}

int main(void) {
  const char *env = getenv("VCAM_RATE");
  const double rate = env ? atof(env) : 0;
  if (rate <= 0) {
    fprintf(stderr, "raw_client: set VCAM_RATE to a rate above 0\n");
    return 2;
  }
  /* VCAM_SENSOR, when set, is the size the camera must report. */
  int sensor_w = 0, sensor_h = 0;
  env = getenv("VCAM_SENSOR");
  if (env && sscanf(env, "%dx%d", &sensor_w, &sensor_h) != 2) sensor_w = 0;
  vca(rate, sensor_w, sensor_h);
  ycbcr(rate);
  vcam_counts counts;
  vcam_get_counts(&counts);
  CHECK(counts.open == 0);
  CHECK(counts.mappings == 0);
  CHECK(vcam_registered() == 0);
  CHECK(counts.released_by_close == 0);
  return failures ? 1 : 0;
}
