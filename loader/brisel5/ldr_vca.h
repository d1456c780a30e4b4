// What the VCA back end's two files share (internal): the frame buffer's
// length, the count of passed buffers, the give-back of a buffer that never
// reached the caller, and the messages of the release and the teardown.
#ifndef FRAMEFEED_LDR_VCA_H
#define FRAMEFEED_LDR_VCA_H

#include <sys/ioctl.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ldr_brisel5.h"
#include "ldr_size.h"

namespace ldr_vca {

inline constexpr size_t kHeader = VCA_FRAME_HEADER_SIZE;

// vmem_count is read without the lock by a quick test of the release, and
// changed under vmem_lock.
inline std::atomic_ref<int32_t> vmem_count(ldr_loader *loader) {
  return std::atomic_ref<int32_t>(loader->vmem_count);
}

// Bytes of a frame buffer of width x height pixels after its header, into
// *length; false when the frame has no pixels or the length does not fit
// the 32-bit sizes of the list node and the camera's mappings.
inline bool frame_length(int32_t width, int32_t height, size_t *length) {
  uint32_t pixels = 0;
  uint32_t total = 0;
  if (width <= 0 || height <= 0 || !ldr_size::mul(&pixels, width, height) ||
      !ldr_size::add(&total, pixels, kHeader))
    return false;
  *length = total;
  return true;
}

inline constexpr long kCameras = 4;
// What ldr_init_vca_device refuses a name for.
inline constexpr int kNameLength = -1;     // neither 8 nor 18 characters: no message of its own
inline constexpr int kIllegalCamera = -2;  // "Illegal vca input"

// The camera (0 to 3) that a name beginning with "/dev/vca" chooses: the
// bare name camera 0; of an 18-character name the last character, which a
// non-digit makes camera 0. kNameLength or kIllegalCamera when refused.
inline int camera_of(const char *device) {
  const size_t length = std::strlen(device);
  if (length == 8) return 0;
  if (length != 18) return kNameLength;
  const long camera = std::strtol(device + 17, nullptr, 10);
  return static_cast<unsigned long>(camera) >= kCameras ? kIllegalCamera : static_cast<int>(camera);
}

// Gives a pass-through buffer that never reached the caller back to the
// driver: unmap it (when mapped), then remove its request.
inline void give_back(const ldr_loader *loader, uint32_t handle, void *mapping) {
  if (mapping != MAP_FAILED) (void)munmap(mapping, loader->frame_map_length);
  (void)ioctl(loader->fd, CAM_IOC_VCA_REMOVE, static_cast<unsigned long>(handle));
}

// The messages of remove_vmem_buffer and ldr_terminate_request_vca
// (ldr_vca_vmem.cpp). They are reported from ldr_vca.cpp, the source file
// that every message of the VCA back end names; err is an errno value, ret
// the driver's answer.
void report_range_not_reserved(int err);
void report_not_passed(const void *pixels);
void report_removal_refused(int err, int ret, int fd);
void report_frames_out(int32_t left);
void report_teardown_removal_refused(int err, int ret);

}  // namespace ldr_vca

#endif
