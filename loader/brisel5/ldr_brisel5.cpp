// Loader core of the brisel5 platform: the loader record's life (create,
// delete), frame loading with its wall-clock timestamp, and buffer release.
#include "ldr_brisel5.h"

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <qpix.h>

#include "ldr_log.h"
#include "ldr_planes.h"
#include "ldr_vca.h"

namespace {

// Realtime minus monotonic clock as last measured, shared by every loader.
// Seconds in the high and nanoseconds in the low 32 bits of one atomic
// value, so that no reader combines the seconds of one measurement with the
// nanoseconds of another.
std::atomic<uint64_t> g_clock_offset{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "clock offset must be lock-free");

uint64_t pack(ldr_clock::offset v) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(v.sec)) << 32) |
         static_cast<uint32_t>(v.nsec);
}

ldr_clock::offset unpack(uint64_t v) {
  return {static_cast<int32_t>(static_cast<uint32_t>(v >> 32)),
          static_cast<int32_t>(static_cast<uint32_t>(v))};
}

struct backend {
  ldr_init_device_fn init_device;
  ldr_decode_fn decode;
  ldr_terminate_fn terminate_request;
};

const backend kVca = {ldr_init_vca_device, ldr_decode_vca, ldr_terminate_request_vca};
const backend kYcbcr = {ldr_init_ycbcr_device, ldr_decode_ycbcr, ldr_terminate_request_ycbcr};

// Device kind from the name's prefix, or 0 for neither.
uint32_t kind_of_prefix(const char *device) {
  if (std::strncmp(device, "/dev/vca", 8) == 0) return LDR_DEVICE_VCA;
  if (std::strncmp(device, "/dev/ycbcr", 10) == 0) return LDR_DEVICE_YCBCR;
  return 0;
}

// The same, with the messages of ldr_create's choice.
uint32_t get_device(const char *device) {
  LDR_LOG(LDR_LOG_INFO, "get_device", "dev %s", device);
  const uint32_t kind = kind_of_prefix(device);
  if (kind == LDR_DEVICE_VCA) LDR_LOG(LDR_LOG_INFO, "get_device", "VCA Device");
  if (kind == LDR_DEVICE_YCBCR) LDR_LOG(LDR_LOG_INFO, "get_device", "YCBCR Device");
  return kind;
}

// Updates the shared offset from the clocks and returns the offset to use;
// *real_ns: the realtime reading, which is when the load returns.
ldr_clock::offset measure_offset(uint64_t *real_ns) {
  timespec mono{};
  timespec real{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_REALTIME, &real);
  *real_ns = static_cast<uint64_t>(real.tv_sec) * 1000000000u + static_cast<uint64_t>(real.tv_nsec);
  ldr_clock::offset off{};
  if (ldr_clock::update_offset(ldr_clock::wrap32(mono.tv_sec), static_cast<int32_t>(mono.tv_nsec),
                               ldr_clock::wrap32(real.tv_sec), static_cast<int32_t>(real.tv_nsec),
                               &off)) {
    g_clock_offset.store(pack(off), std::memory_order_relaxed);
    return off;
  }
  return unpack(g_clock_offset.load(std::memory_order_relaxed));
}

void stamp_frame(ldr_loader *loader, ldr_image *image) {
  uint64_t delivered_ns = 0;
  const ldr_clock::offset off = measure_offset(&delivered_ns);
  int32_t sec = 0;
  int32_t usec = 0;
  if (loader->device_kind == LDR_DEVICE_VCA) {
    const auto *header = static_cast<const vca_frame_header *>(loader->request_map);
    sec = header->capture_sec;
    usec = header->capture_usec;
    // The buffer now belongs to the image; the next load maps a new one.
    if (loader->pass_vmem) loader->request_map = nullptr;
  } else if (loader->device_kind == LDR_DEVICE_YCBCR) {
    const auto *block = static_cast<const cam_encode_request *>(loader->request_map);
    sec = block->capture_sec;
    usec = block->capture_usec;
  } else {
    image->timestamp = 0;
    return;
  }
  image->timestamp = ldr_clock::stamp(off, sec, usec);
  // The driver's clock in nanoseconds, its seconds taken as unsigned 32-bit
  // like the rest of its time.
  const uint64_t capture_ns = static_cast<uint64_t>(static_cast<uint32_t>(sec)) * 1000000000u +
                              static_cast<uint64_t>(static_cast<uint32_t>(usec)) * 1000u;
  ldr_meta_delivered(loader, capture_ns, image->timestamp, delivered_ns);
}

}  // namespace

extern "C" {

int ldr_init(void) { return qpix_initialize(); }

int ldr_terminate(void) { return qpix_terminate(); }

ldr_loader *ldr_create(const char *device, const char *resolution, unsigned int colour) {
  if (!device || !resolution) return nullptr;
  const uint32_t kind = get_device(device);
  const backend *b = kind == LDR_DEVICE_VCA ? &kVca : kind == LDR_DEVICE_YCBCR ? &kYcbcr : nullptr;
  if (!b) return nullptr;

  auto *loader = static_cast<ldr_loader *>(std::calloc(1, sizeof(ldr_loader)));
  if (!loader) return nullptr;
  loader->fd = -1;
  loader->device_kind = kind;
  loader->init_device = b->init_device;
  loader->decode = b->decode;
  loader->terminate_request = b->terminate_request;
  loader->serial = ldr_planes_new_owner();
  // The wake of timed loads needs a descriptor of its own; without one the
  // device is not opened at all.
  if (!ldr_wait_open(loader)) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, "ldr_create", "Failed to create the wake descriptor: %s", strerror(err));
    std::free(loader);
    return nullptr;
  }

  if (loader->init_device(loader, device, resolution, static_cast<uint8_t>(colour & 0xffu)))
    return loader;

  LDR_LOG(LDR_LOG_ERROR, "ldr_create", "Failed to init device %s", device);
  ldr_delete(loader);
  return nullptr;
}

void ldr_delete(ldr_loader *loader) {
  if (!loader) return;
  (void)loader->terminate_request(loader);
  if (loader->fd >= 0) (void)close(loader->fd);
  ldr_wait_close(loader);
  std::free(loader);
}

int ldr_load(ldr_loader *loader, ldr_image *image) {
  if (!loader || !image) return 0;
  image->width = loader->params.width;
  image->height = loader->params.height;
  image->stride = qpix_align(image->width);
  ldr_meta_asking(loader);
  if (!loader->decode(loader, image)) {
    // A load that only ended short of its frame (time-out, wake, arming) is
    // counted by its caller.
    if (!ldr_wait_ended(loader)) {
      ++loader->track.failures;
      loader->track.asking = 0;  // the request is gone with the failure
    }
    return 0;
  }
  image->scale = loader->device_kind == LDR_DEVICE_YCBCR ? loader->scale : 0;
  image->aux_a = 1;
  image->aux_b = 0;
  stamp_frame(loader, image);
  return 1;
}

unsigned int ldr_device_kind(const char *device) {
  if (!device) {
    errno = EINVAL;
    return 0;
  }
  const uint32_t kind = kind_of_prefix(device);
  if (kind == LDR_DEVICE_YCBCR || (kind == LDR_DEVICE_VCA && ldr_vca::camera_of(device) >= 0))
    return kind;
  errno = ENODEV;
  return 0;
}

int ldr_image_release(ldr_loader *loader, uint8_t *buffer) {
  if (loader && loader->device_kind == LDR_DEVICE_VCA && loader->pass_vmem) {
    if (loader->fd < 0) return 0;
    return remove_vmem_buffer(loader, buffer);
  }
  // Only a plane that a load handed out, and that is still out, goes to
  // qpix_free; anything else would be a double or an invalid free.
  if (buffer && !ldr_plane_take(loader, buffer)) {
    if (loader)
      LDR_LOG(LDR_LOG_ERROR, "ldr_image_release",
              "Buffer %p was not handed out by this loader, or was released already",
              static_cast<void *>(buffer));
    else
      LDR_LOG(LDR_LOG_ERROR, "ldr_image_release",
              "Buffer %p was not handed out by the library, or was released already",
              static_cast<void *>(buffer));
    return 0;
  }
  qpix_free(buffer);
  return 1;
}

}  // extern "C"
