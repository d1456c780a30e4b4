// VCA back end: camera selection and open, request configuration with the
// scale step, frame capture (copy and pass-through mode), and the messages
// of every step. The list of passed buffers and the teardown are in
// ldr_vca_vmem.cpp; their messages are reported here.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <qpix.h>

#include "ldr_brisel5.h"
#include "ldr_log.h"
#include "ldr_planes.h"
#include "ldr_vca.h"

namespace {

using ldr_vca::frame_length;
using ldr_vca::give_back;
using ldr_vca::kHeader;
using ldr_vca::vmem_count;

void *map_frame(const ldr_loader *loader, uint32_t handle) {
  return mmap(nullptr, loader->frame_map_length, PROT_READ | PROT_WRITE, MAP_SHARED, loader->fd,
              static_cast<off_t>(handle));
}

vca_frame_header *header_of(void *mapping) { return static_cast<vca_frame_header *>(mapping); }

// Blocks until the driver signals a frame (a timed load also ends at its
// deadline or wake, ldr_load_any's arming before any wait); a signal does
// not end the wait.
bool wait_frame(ldr_loader *loader) { return ldr_wait_frame(loader, loader->fd); }

// Scale step: halvings S and the prescaler towards the requested size, and
// the two modifier characters. The delivered size goes into params.
bool ldr_get_scale(ldr_loader *loader, const char *resolution, int32_t cw, int32_t ch) {
  if (!resolution || resolution[0] == '\0') {
    LDR_LOG(LDR_LOG_ERROR, "ldr_get_scale", "Resolution error");
    return false;
  }
  LDR_LOG(LDR_LOG_INFO, "ldr_get_scale", "capture resolution: width:%d,height:%d \n", cw, ch);
  int32_t rw = 0;
  int32_t rh = 0;
  // A size of 0 or below can be neither scaled to nor divided by.
  if (!ldr_parse_res(resolution, &rw, &rh) || rw <= 0 || rh <= 0) {
    LDR_LOG(LDR_LOG_ERROR, "ldr_get_scale", "Requested resolution error %s", resolution);
    return false;
  }
  if (std::strchr(resolution, '!')) {
    loader->prescale = 1;
    LDR_LOG(LDR_LOG_INFO, "ldr_get_scale", "Enabling prescaler");
  }
  if (std::strchr(resolution, '@')) {
    loader->pass_vmem = 1;
    LDR_LOG(LDR_LOG_INFO, "ldr_get_scale", "No copy, pass VMEM buffers");
  }

  if (rw >= cw) {
    loader->scale = 0;
    loader->vca_request.scale = 0;
    loader->vca_request.prescaler_on = 0;
    loader->params.width = cw;
    loader->params.height = ch;
    LDR_LOG(LDR_LOG_WARNING, "ldr_get_scale",
            "Resolution too large, sensor resolution applied: %dx%d.\n", cw, ch);
    return true;
  }

  // Largest S with rw << S <= cw (for widths up to 4096), at most 4.
  int32_t s = static_cast<int32_t>(log2f(static_cast<float>(cw) / static_cast<float>(rw)));
  if (s >= 5) s = 4;
  int32_t w = cw >> s;
  int32_t h = ch >> s;
  loader->vca_request.scale = static_cast<uint32_t>(s);

  if (loader->prescale) {
    // Fixed point with 10 fractional bits: the driver reduces by
    // (1024 + fraction) / 1024.
    const int64_t q = static_cast<int64_t>(w) * 1024 / rw;
    const int64_t p = q - 1024;
    if (p <= 1024) {
      h = static_cast<int32_t>(static_cast<int64_t>(h) * 1024 / q);
      w = static_cast<int32_t>(static_cast<int64_t>(w) * 1024 / q);
      if (p != 0) {
        loader->vca_request.prescaler_on = 1;
        loader->vca_prescaler.fraction = static_cast<int32_t>(p);
      }
    } else {
      LDR_LOG(LDR_LOG_NOTICE, "ldr_get_scale",
              "Prescaling %d is not possible, max scaling is applied", static_cast<int>(p));
      w = static_cast<int32_t>(static_cast<int64_t>(w) * 1024 / 2048);
      h = static_cast<int32_t>(static_cast<int64_t>(h) * 1024 / 2048);
      loader->vca_request.prescaler_on = 1;
      loader->vca_prescaler.fraction = 1024;
    }
  }
  if (w != rw || h != rh)
    LDR_LOG(LDR_LOG_WARNING, "ldr_get_scale",
            "No available resolution!\nA new valid resolution is applied: %dx%d. Scale %d\n", w, h,
            s);
  loader->params.width = w;
  loader->params.height = h;
  loader->scale = s;
  return true;
}

// Loads a lookup table of the loader's kind into the driver; false only when
// the device is not open.
bool lut_step(ldr_loader *loader) {
  LDR_LOG(LDR_LOG_INFO, "init_vca_request", "LUT enabled: %d", static_cast<int>(loader->lut_kind));
  if (loader->fd < 0) {
    LDR_LOG(LDR_LOG_ERROR, "init_vca_request", "File descriptor has not be initialized.");
    return false;
  }
  cam_vca_lut *record = nullptr;
  if (ldr_lut_setup(loader, &record, static_cast<int32_t>(loader->lut_kind)) == 0)
    (void)ioctl(loader->fd, CAM_IOC_VCA_LUT, record);
  if (record) {
    std::free(ldr_lut_table(record));
    std::free(record);
  }
  return true;
}

// Configures the request once, right after the device was opened.
int init_vca_request(ldr_loader *loader, const char *resolution, uint8_t colour) {
  cam_image_params capture;
  std::memset(&capture, 0, sizeof capture);
  if (!loader) return 0;
  loader->source_id = static_cast<uint32_t>(loader->camera) << 8;
  // Without the sensor's size every scale would be computed from 0 x 0.
  if (ioctl(loader->fd, CAM_IOC_GET_PARAMS, &capture) < 0) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, "init_vca_request", "Failed to get capture parameters: %s",
            strerror(err));
    return 0;
  }
  if (capture.width <= 0 || capture.height <= 0) {
    LDR_LOG(LDR_LOG_ERROR, "init_vca_request",
            "Failed to get capture parameters: capture size %dx%d has no pixels", capture.width,
            capture.height);
    return 0;
  }

  std::memset(&loader->params, 0, sizeof loader->params);
  loader->params.colour = colour;
  loader->params.word440 = 1;
  loader->params.word4 = 0;

  if (!ldr_get_scale(loader, resolution, capture.width, capture.height)) {
    LDR_LOG(LDR_LOG_ERROR, "init_vca_request",
            "Scale error. scale_width %d scale_height %d scale %d", loader->params.width,
            loader->params.height, loader->scale);
    return 0;
  }
  // Every frame buffer is mapped, and unmapped, with this one length.
  if (!frame_length(loader->params.width, loader->params.height, &loader->frame_map_length)) {
    LDR_LOG(LDR_LOG_ERROR, "init_vca_request",
            "Failed to get capture parameters: a frame of %dx%d from the capture size %dx%d %s",
            loader->params.width, loader->params.height, capture.width, capture.height,
            loader->params.width <= 0 || loader->params.height <= 0
                ? "has no pixels"
                : "does not fit a frame buffer");
    return 0;
  }
  if (loader->lut_mode != 0 && !lut_step(loader)) return 0;
  // A driver that does not prescale fills buffers of another size than the
  // one every frame would be read at.
  if (loader->prescale && ioctl(loader->fd, CAM_IOC_VCA_PRESCALER, &loader->vca_prescaler) < 0) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, "init_vca_request", "Failed to set the prescaler: %s", strerror(err));
    return 0;
  }
  loader->vca_request.lut_enable = loader->lut_mode == 1 ? 3 : 0;

  if (!loader->pass_vmem) {
    // Copy mode: one driver buffer for the loader's whole life. A failed
    // request or mapping ends the set-up; nothing failed is kept for the
    // teardown to unmap, and an added buffer that cannot be mapped goes back.
    const int handle = ioctl(loader->fd, CAM_IOC_VCA_ADD, &loader->vca_request);
    if (handle < 0) {
      const int err = errno;
      LDR_LOG(LDR_LOG_ERROR, "init_vca_request", "ioctl CAM_IOC_VCA_ADD failed %s", strerror(err));
      return 0;
    }
    void *mapping = map_frame(loader, static_cast<uint32_t>(handle));
    if (mapping == MAP_FAILED) {
      const int err = errno;
      LDR_LOG(LDR_LOG_ERROR, "init_vca_request", "mmap failed. %s", strerror(err));
      (void)ioctl(loader->fd, CAM_IOC_VCA_REMOVE, static_cast<unsigned long>(handle));
      return 0;
    }
    loader->request_handle = static_cast<uint32_t>(handle);
    loader->request_map = mapping;
    header_of(mapping)->source_id = loader->source_id;
  } else {
    loader->vmem_list = nullptr;
    vmem_count(loader).store(0);
    loader->request_map = nullptr;
    loader->request_handle = 0;
    pthread_mutex_init(&loader->vmem_lock, nullptr);
    loader->vmem_lock_ready = 1;
  }
  LDR_LOG(LDR_LOG_INFO, "init_vca_request", "Setup VCA device finished");
  return 1;
}

// A load that ended before its frame came leaves its buffer added,
// mapped and armed; the next load waits for that buffer's frame.
void keep_armed(ldr_loader *loader, uint32_t handle, void *mapping) {
  loader->armed_handle = handle;
  loader->armed_mapping = mapping;
  loader->request_armed = 1;
}

int decode_vca_vmem(ldr_loader *loader, ldr_image *image) {
  if (loader->params.colour != 0) return 0;
  const uint32_t size = static_cast<uint32_t>(loader->frame_map_length - kHeader);
  const bool resumed = loader->request_armed != 0;
  loader->request_armed = 0;
  const int added = resumed ? static_cast<int>(loader->armed_handle)
                            : ioctl(loader->fd, CAM_IOC_VCA_ADD, &loader->vca_request);
  const uint32_t handle = static_cast<uint32_t>(added);
  // A failed request has no buffer: the mapping at its result fails. The
  // lock keeps the mapping from landing in a range that a refused release
  // has unmapped and not yet reserved.
  void *mapping = loader->armed_mapping;
  if (!resumed) {
    pthread_mutex_lock(&loader->vmem_lock);
    mapping = map_frame(loader, handle);
    pthread_mutex_unlock(&loader->vmem_lock);
  }
  if (mapping == MAP_FAILED || mapping == nullptr) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, "decode_vca_vmem", "mmap failed. %s", strerror(err));
    if (added >= 0) give_back(loader, handle, mapping);
    return 0;
  }
  vca_frame_header *header = header_of(mapping);
  if (!resumed) {
    header->source_id = loader->source_id;
    header->state = VCA_STATE_ARMED;
  }
  if (!wait_frame(loader)) {
    if (ldr_wait_ended(loader)) {
      keep_armed(loader, handle, mapping);
      return 0;
    }
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, "decode_vca_vmem", "Found error %s", strerror(err));
    give_back(loader, handle, mapping);
    return 0;
  }
  auto *node = static_cast<vmem_buffer *>(std::malloc(sizeof(vmem_buffer)));
  if (!node) {
    LDR_LOG(LDR_LOG_ERROR, "decode_vca_vmem", "Out of memory for the frame list");
    give_back(loader, handle, mapping);
    return 0;
  }
  node->handle = handle;
  node->mapping = mapping;
  node->size = size;
  node->unmapped = 0;
  node->reserved = 0;

  image->data[2] = nullptr;
  image->data[1] = nullptr;
  image->data[0] = static_cast<uint8_t *>(mapping) + kHeader;
  // The rows lie packed in the driver buffer.
  image->stride = loader->params.width;
  loader->request_map = mapping;

  pthread_mutex_lock(&loader->vmem_lock);
  node->next = loader->vmem_list;
  loader->vmem_list = node;
  vmem_count(loader).fetch_add(1);
  pthread_mutex_unlock(&loader->vmem_lock);
  return 1;
}

int decode_vca_qpix(ldr_loader *loader, ldr_image *image) {
  if (!loader->request_map) {
    LDR_LOG(LDR_LOG_ERROR, "decode_vca_qpix", "No frame buffer mapped");
    return 0;
  }
  auto *mapping = static_cast<uint8_t *>(loader->request_map);
  // After a timed load that ended before its frame the buffer is still
  // armed, or already filled: it is not armed again.
  if (!loader->request_armed) header_of(mapping)->state = VCA_STATE_ARMED;
  loader->request_armed = 0;
  if (!wait_frame(loader)) {
    if (ldr_wait_ended(loader)) {
      loader->request_armed = 1;
      return 0;
    }
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, "decode_vca_qpix", "Found error %s", strerror(err));
    return 0;
  }
  image->data[0] = nullptr;
  image->data[1] = nullptr;
  image->data[2] = nullptr;
  const uint8_t *pixels = mapping + kHeader;
  if (loader->params.colour != 0) {
    image->data[0] = const_cast<uint8_t *>(pixels);
    LDR_LOG(LDR_LOG_ERROR, "decode_vca_qpix", "Color is not implemented for VCA yet");
    return 0;
  }
  const int32_t width = image->width;
  const int32_t height = image->height;
  const int32_t stride = qpix_align(width);
  size_t bytes = 0;
  if (!ldr_size::mul(&bytes, height, stride)) {
    LDR_LOG(LDR_LOG_ERROR, "decode_vca_qpix", "A frame of %dx%d at stride %d does not fit memory",
            width, height, stride);
    return 0;
  }
  uint8_t *buffer = ldr_plane_alloc(loader, bytes);
  if (!buffer) {
    LDR_LOG(LDR_LOG_ERROR, "decode_vca_qpix", "qpix_malloc of %zu bytes failed", bytes);
    return 0;
  }
  if (width == stride) {
    std::memcpy(buffer, pixels, bytes);
  } else {
    for (int32_t r = 0; r < height; ++r)
      std::memcpy(buffer + static_cast<size_t>(r) * stride, pixels + static_cast<size_t>(r) * width,
                  static_cast<size_t>(width));
  }
  image->data[0] = buffer;
  return 1;
}

}  // namespace

namespace ldr_vca {

void report_range_not_reserved(int err) {
  LDR_LOG(LDR_LOG_NOTICE, "remove_vmem_buffer", "Cannot reserve the range of a refused frame: %s",
          strerror(err));
}

void report_not_passed(const void *pixels) {
  LDR_LOG(LDR_LOG_ERROR, "remove_vmem_buffer",
          "Buffer %p is not a frame passed by this loader, or was released already", pixels);
}

void report_removal_refused(int err, int ret, int fd) {
  LDR_LOG(LDR_LOG_ERROR, "remove_vmem_buffer",
          "ioctl CAM_IOC_VCA_REMOVE failed %s, ret = %i fd = %d", strerror(err), ret, fd);
}

void report_frames_out(int32_t left) {
  LDR_LOG(LDR_LOG_ERROR, "ldr_terminate_request_vca",
          "Release all images before deleting the loader, %d left", left);
}

void report_teardown_removal_refused(int err, int ret) {
  LDR_LOG(LDR_LOG_ERROR, "ldr_terminate_request_vca",
          "ioctl CAM_IOC_VCA_REMOVE failed %s, ret = %i", strerror(err), ret);
}

}  // namespace ldr_vca

extern "C" {

int ldr_init_vca_device(ldr_loader *loader, const char *device, const char *resolution,
                        uint8_t colour) {
  if (!loader || !device) return 0;
  const int camera = ldr_vca::camera_of(device);
  if (camera == ldr_vca::kIllegalCamera) {
    LDR_LOG(LDR_LOG_ERROR, "ldr_init_vca_device", "Illegal vca input");
    return 0;
  }
  if (camera < 0) return 0;
  loader->camera = camera;
  char path[32] = {};
  std::snprintf(path, sizeof path, "/dev/cam%d", loader->camera);
  LDR_LOG(LDR_LOG_INFO, "ldr_init_vca_device", "Source %s", path);
  loader->fd = open(path, O_RDWR);
  if (loader->fd < 0) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, "ldr_init_vca_device", "Failed to open device %s: %s", device,
            strerror(err));
    return 0;
  }
  return init_vca_request(loader, resolution, colour);
}

int ldr_decode_vca(ldr_loader *loader, ldr_image *image) {
  if (!loader || !image) {
    LDR_LOG(LDR_LOG_ERROR, "ldr_decode_vca", "Null pointer");
    return 0;
  }
  // The copy reads the image's rows from a buffer of the loader's size.
  if (image->width < 0 || image->height < 0 || image->width > loader->params.width ||
      image->height > loader->params.height) {
    LDR_LOG(LDR_LOG_ERROR, "ldr_decode_vca", "Image %dx%d does not fit the capture size %dx%d",
            image->width, image->height, loader->params.width, loader->params.height);
    return 0;
  }
  return loader->pass_vmem ? decode_vca_vmem(loader, image) : decode_vca_qpix(loader, image);
}

}  // extern "C"
