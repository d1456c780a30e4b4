// What the VCA back end's two files share (internal): the frame buffer's
// size, the count of passed buffers, and the give-back of a buffer that never
// reached the caller.
#ifndef FRAMEFEED_LDR_VCA_H
#define FRAMEFEED_LDR_VCA_H

#include <sys/ioctl.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ldr_brisel5.h"

namespace ldr_vca {

inline constexpr size_t kHeader = VCA_FRAME_HEADER_SIZE;

// vmem_count is read without the lock by a quick test of the release, and
// changed under vmem_lock.
inline std::atomic_ref<int32_t> vmem_count(ldr_loader *loader) {
  return std::atomic_ref<int32_t>(loader->vmem_count);
}

// Pixel bytes of one frame buffer of the loader's delivered size.
inline size_t frame_bytes(const ldr_loader *loader) {
  return static_cast<size_t>(static_cast<uint32_t>(loader->params.width) *
                             static_cast<uint32_t>(loader->params.height));
}

// Gives a pass-through buffer that never reached the caller back to the
// driver: unmap it (when mapped), then remove its request.
inline void give_back(const ldr_loader *loader, uint32_t handle, void *mapping) {
  if (mapping != MAP_FAILED) (void)munmap(mapping, frame_bytes(loader) + kHeader);
  (void)ioctl(loader->fd, CAM_IOC_VCA_REMOVE, static_cast<unsigned long>(handle));
}

}  // namespace ldr_vca

#endif
