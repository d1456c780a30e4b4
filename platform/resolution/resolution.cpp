// Resolution library stand-in (libresolution.so): asks the encoder device
// whether it delivers a resolution, with the device's own query.
#include "resolution.h"

#include <sys/ioctl.h>

#include <cstring>

#include <resolution_query.h>

extern "C" int check_resolution(resolution_result *result, const char *text, int fd, int mode) {
  (void)mode;  // the platform passes 1; there is only one kind of query
  if (!result) return -1;

  cam_resolution_query query;
  std::memset(&query, 0, sizeof query);
  if (text) {
    const size_t n = strnlen(text, sizeof query.text - 1);
    std::memcpy(query.text, text, n);
  }

  // One query per call, and an answer in the record whatever it is: a
  // device that cannot be asked refuses, with no native size to report.
  const int r = ioctl(fd, CAM_IOC_CHECK_RESOLUTION, &query);
  if (r < 0) {
    result->valid = 0;
    result->width = 0;
    result->height = 0;
    return -1;
  }
  result->valid = query.valid != 0 ? 1 : 0;
  result->width = query.width;
  result->height = query.height;
  return 0;
}
