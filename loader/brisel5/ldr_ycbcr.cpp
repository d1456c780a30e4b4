// The YCbCr back end of the brisel5 loader: opens the encoder device,
// negotiates the resolution by doubling, creates the encoder stream with its
// shared buffers, unpacks every 4:2:2 frame into luma (and chroma) planes,
// and gives everything back at the end.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <qpix.h>
#include <resolution.h>

#include <brisel5/cam_ioctl.h>
#include "cspace_rows.h"
#include "ldr_brisel5.h"
#include "ldr_log.h"
#include "ldr_planes.h"
#include "ldr_size.h"

namespace {

constexpr const char *kInit = "ldr_init_ycbcr_device";
constexpr const char *kDecode = "ldr_decode_ycbcr";
constexpr const char *kTerminate = "ldr_terminate_request_ycbcr";

// Widths from this one on are not doubled any further.
constexpr int32_t kDoublingLimit = 640;

// Bytes of the frame buffer for a delivered size, into *length: the 16 x 16
// grid that covers it, 2 bytes per pixel. False when the size has no pixels
// or the length does not fit the control block's signed 32-bit field.
bool frame_buffer_length(int32_t width, int32_t height, uint32_t *length) {
  uint32_t w16 = 0;
  uint32_t h16 = 0;
  uint32_t pixels = 0;
  return width > 0 && height > 0 && ldr_size::round_up(&w16, width, 16) &&
         ldr_size::round_up(&h16, height, 16) && ldr_size::mul(&pixels, w16, h16) &&
         ldr_size::mul(length, pixels, 2u) && ldr_size::fits<int32_t>(*length);
}

// The frame-buffer length of a size the device answered (for the resolution
// text, when given), or false with a message when there is none.
bool usable_size(int32_t width, int32_t height, const char *resolution, uint32_t *length) {
  if (frame_buffer_length(width, height, length)) return true;
  const char *why = width <= 0 || height <= 0 ? "has no pixels" : "does not fit a frame buffer";
  if (resolution)
    LDR_LOG(LDR_LOG_ERROR, kInit, "Failed to get capture parameters: size %dx%d for %s %s", width,
            height, resolution, why);
  else
    LDR_LOG(LDR_LOG_ERROR, kInit, "Failed to get capture parameters: size %dx%d %s", width, height,
            why);
  return false;
}

// The usual sizes that a refusal looks up, to name the ones that work.
struct Size {
  int32_t width, height;
};
constexpr Size kUsualSizes[] = {{160, 120},   {176, 144},   {320, 240},  {352, 288},   {640, 360},
                                {640, 480},   {704, 576},   {720, 480},  {720, 576},   {800, 600},
                                {1024, 768},  {1280, 720},  {1280, 960}, {1280, 1024}, {1600, 1200},
                                {1920, 1080}, {2560, 1440}, {3840, 2160}};

// After a refused resolution: which of the usual sizes, and the native one,
// the device accepts, asked the way the negotiation asks.
void log_accepted_sizes(int fd, int32_t native_width, int32_t native_height) {
  char list[sizeof kUsualSizes / sizeof kUsualSizes[0] * 12 + 16] = "";
  size_t used = 0;
  bool native_listed = false;
  const auto try_size = [&](int32_t w, int32_t h) {
    char text[32];
    snprintf(text, sizeof text, "%dx%d", w, h);
    resolution_result result = {};
    check_resolution(&result, text, fd, 1);
    if (!result.valid) return;
    const int n = snprintf(list + used, sizeof list - used, "%s%s", used ? ", " : "", text);
    if (n > 0 && static_cast<size_t>(n) < sizeof list - used) used += static_cast<size_t>(n);
  };
  for (const Size &size : kUsualSizes) {
    try_size(size.width, size.height);
    if (size.width == native_width && size.height == native_height) native_listed = true;
  }
  if (!native_listed && native_width > 0 && native_height > 0)
    try_size(native_width, native_height);
  if (used == 0)
    LDR_LOG(LDR_LOG_NOTICE, kInit, "The device accepts none of the usual sizes");
  else
    LDR_LOG(LDR_LOG_NOTICE, kInit,
            "Sizes the device accepts: %s (of the usual ones; a size below %d wide that doubles "
            "into one of them works too)",
            list, kDoublingLimit);
}

// Doubles without signed overflow: a value beyond the 32-bit range wraps.
int32_t doubled(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) * 2u); }

cam_encode_request *control_block(const ldr_loader *loader) {
  return static_cast<cam_encode_request *>(loader->request_map);
}

// Rows x row_bytes of a plane into *size (0 when there is nothing to hold);
// false when the product does not fit a size_t (32-bit targets).
bool plane_size(int32_t row_bytes, int32_t rows, size_t *size) {
  *size = 0;
  if (row_bytes <= 0 || rows <= 0) return true;
  return ldr_size::mul(size, row_bytes, rows);
}

// The frame buffer stays mapped with the length the set-up mapped; a driver
// that has rewritten the control block's length (in_block, as read) since is
// reported once.
void check_block_length(ldr_loader *loader, int32_t in_block, const char *function) {
  if (loader->length_warned ||
      (in_block >= 0 && static_cast<size_t>(in_block) == loader->frame_map_length))
    return;
  loader->length_warned = 1;
  LDR_LOG(LDR_LOG_WARNING, function,
          "The control block gives the frame buffer %d bytes, but %zu were mapped; the mapped "
          "length stays in use",
          in_block, loader->frame_map_length);
}

// Gives back what init_ycbcr_request obtained before a mapping failed, in the
// reverse order of obtaining it; each mapping goes before its handle. Leaves
// the loader as a fresh one, so that the teardown has nothing to do.
void undo_request(ldr_loader *loader, bool vmem_ok, bool encode_ok) {
  const int fd = loader->fd;
  if (loader->request_map) {
    munmap(loader->request_map, sizeof(cam_encode_request));
    loader->request_map = nullptr;
  }
  if (encode_ok) {
    const int ret =
        ioctl(fd, CAM_IOC_ENCODE_REMOVE, static_cast<unsigned long>(loader->request_handle));
    if (ret < 0) {
      const int err = errno;
      LDR_LOG(LDR_LOG_ERROR, kInit, "ioctl CAM_IOC_ENCODE_REMOVE failed, %s, ret = %i",
              strerror(err), ret);
    }
  }
  if (vmem_ok) {
    const int ret =
        ioctl(fd, CAM_IOC_FREE_VMEM_BUFFER, static_cast<unsigned long>(loader->vmem_handle));
    if (ret < 0) {
      const int err = errno;
      LDR_LOG(LDR_LOG_ERROR, kInit, "ioctl CAM_IOC_FREE_VMEM_BUFFER failed, %s, ret = %i",
              strerror(err), ret);
    }
  }
  if (ioctl(fd, CAM_IOC_VIDSTREAM_DESTROY) < 0) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, kInit, "ioctl CAM_IOC_VIDSTREAM_DESTROY failed, %s", strerror(err));
  }
  free(loader->stream_request);
  loader->stream_request = nullptr;
}

}  // namespace

extern "C" {

int ldr_init_ycbcr_device(ldr_loader *loader, const char *device, const char *resolution,
                          uint8_t colour) {
  if (!loader || !device || !resolution) return 0;

  errno = 0;
  loader->fd = open(device, O_RDWR);
  if (loader->fd < 0) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, kInit, "Failed to open device %s: %s", device, strerror(err));
    return 0;
  }

  resolution_result result = {};
  check_resolution(&result, resolution, loader->fd, 1);
  int32_t count = 0;
  bool settled = result.valid != 0;
  if (!settled) {
    int32_t w = 0, h = 0;
    if (ldr_parse_res(resolution, &w, &h) && w > 0 && w < kDoublingLimit) {
      char text[32];
      for (;;) {
        w = doubled(w);
        h = doubled(h);
        snprintf(text, sizeof text, "%dx%d", w, h);
        check_resolution(&result, text, loader->fd, 1);
        ++count;
        if (result.valid) {
          settled = true;
          break;
        }
        if (w >= kDoublingLimit) break;
      }
    }
  }
  if (!settled) {
    loader->scale = -1;
    LDR_LOG(LDR_LOG_ERROR, kInit, "Invalid resolution %s - native resolution is %dx%d", resolution,
            result.width, result.height);
    if (logger_level >= LDR_LOG_NOTICE) log_accepted_sizes(loader->fd, result.width, result.height);
    return 0;
  }
  loader->scale = count;
  uint32_t length = 0;
  if (!usable_size(result.width, result.height, resolution, &length)) return 0;

  // Chroma planes hold width / 2 samples per row, but 4:2:2 pairs cover an
  // odd width only with one sample too many: colour needs an even width.
  if (colour && (result.width & 1)) {
    LDR_LOG(LDR_LOG_ERROR, kInit,
            "Resolution %s gives the odd width %d, which colour images cannot have", resolution,
            result.width);
    return 0;
  }

  memset(&loader->params, 0, sizeof loader->params);
  loader->params.width = result.width;
  loader->params.height = result.height;
  loader->params.colour = colour;
  loader->params.word440 = 1;
  loader->params.word4 = 0;

  if (ioctl(loader->fd, CAM_IOC_SET_PARAMS, &loader->params) < 0) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, kInit, "Failed to set image parameters: %s", strerror(err));
    return 0;
  }
  return init_ycbcr_request(loader);
}

int init_ycbcr_request(ldr_loader *loader) {
  if (!loader) return 0;
  const int32_t w = loader->params.width;
  const int32_t h = loader->params.height;
  // Checked when the size was settled; again for a caller that set params.
  uint32_t length = 0;
  if (!usable_size(w, h, nullptr, &length)) return 0;

  void *record = malloc(sizeof(cam_vidstream_request));
  if (!record) return 0;
  loader->stream_request = static_cast<cam_vidstream_request *>(record);
  memset(record, 0, sizeof(cam_vidstream_request));
  loader->stream_request->byte4 = 1;
  loader->stream_request->width = w;
  loader->stream_request->height = h;
  loader->stream_request->word0 = 2;

  if (ioctl(loader->fd, CAM_IOC_VIDSTREAM_CREATE, loader->stream_request) != 0) {
    free(loader->stream_request);
    loader->stream_request = nullptr;
    return 0;
  }

  const int vmem = ioctl(loader->fd, CAM_IOC_ALLOC_VMEM_BUFFER, static_cast<unsigned long>(length));
  loader->vmem_handle = static_cast<uint32_t>(vmem);
  const int encode = ioctl(loader->fd, CAM_IOC_ENCODE_ADD, 2ul);
  loader->request_handle = static_cast<uint32_t>(encode);

  void *map = mmap(nullptr, sizeof(cam_encode_request), PROT_READ | PROT_WRITE, MAP_SHARED,
                   loader->fd, static_cast<off_t>(loader->request_handle));
  if (map == MAP_FAILED) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, kInit, "Failed to map the encode control block: %s", strerror(err));
    undo_request(loader, vmem >= 0, encode >= 0);
    return 0;
  }
  loader->request_map = map;

  cam_encode_request *block = control_block(loader);
  memset(block, 0, sizeof *block);
  block->word0 = 2;
  block->word540 = 30;
  block->word20 = -1;
  block->buffer_handle = loader->vmem_handle;
  block->buffer_length = static_cast<int32_t>(length);

  // Mapped, and later unmapped, with the length and at the handle that the
  // loader holds, not with what the driver may have written over them.
  loader->frame_map_length = length;
  map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, loader->fd,
             static_cast<off_t>(loader->vmem_handle));
  if (map == MAP_FAILED) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, kInit, "Failed to map the frame buffer: %s", strerror(err));
    undo_request(loader, vmem >= 0, encode >= 0);
    return 0;
  }
  loader->frame_map = map;
  return 1;
}

int ldr_decode_ycbcr(ldr_loader *loader, ldr_image *image) {
  if (!loader || !image || !loader->request_map || !loader->frame_map) {
    LDR_LOG(LDR_LOG_ERROR, kDecode, "Null pointer");
    return 0;
  }
  cam_encode_request *block = control_block(loader);
  const int32_t buffer_length = block->buffer_length;
  check_block_length(loader, buffer_length, kDecode);
  // A load that ended before its frame leaves its read request issued:
  // the next load waits for that frame instead of asking again.
  const bool resumed = loader->request_armed != 0;
  const int32_t data_length = block->data_length;
  if (!resumed && buffer_length < data_length) {
    LDR_LOG(LDR_LOG_ERROR, kDecode, "Failed to read image data: got %d bytes, expected %d bytes",
            data_length, buffer_length);
    return 0;
  }
  if (!resumed) block->word584 = 2;

  const int32_t width = image->width;
  const int32_t height = image->height;
  const bool colour = loader->params.colour != 0;
  if (width > 0 && height > 0) {
    if (colour && (width & 1)) {
      LDR_LOG(LDR_LOG_ERROR, kDecode, "Cannot decode a colour image of odd width %d", width);
      return 0;
    }
    // Luma alone reads 2 bytes per pixel; with colour, whole pairs of 4
    // (the same for the even widths that colour has).
    size_t row_bytes = 0;
    size_t bytes = 0;
    if (!ldr_size::mul(&row_bytes, width, 2) || !ldr_size::mul(&bytes, row_bytes, height) ||
        bytes > loader->frame_map_length) {
      LDR_LOG(LDR_LOG_ERROR, kDecode, "Image of %dx%d does not fit the frame buffer of %zu bytes",
              width, height, loader->frame_map_length);
      return 0;
    }
  }

  // A variant forced through FRAMEFEED_SIMD that this processor cannot run
  // fails every load before a frame is requested, rather than running other
  // rows than the ones asked for.
  const framefeed::cspace::RowSet *rows = framefeed::cspace::active_rows();
  if (!rows) {
    const char *forced = getenv("FRAMEFEED_SIMD");
    LDR_LOG(LDR_LOG_ERROR, kDecode,
            "Failed to decode image data: FRAMEFEED_SIMD=%s names no rows this processor runs",
            forced ? forced : "");
    return 0;
  }

  const int fd = loader->fd;
  if (fd < 0 || fd >= FD_SETSIZE) {
    LDR_LOG(LDR_LOG_ERROR, kDecode, "Failed to read image data: descriptor %d cannot be waited for",
            fd);
    return 0;
  }
  if (!resumed &&
      ioctl(fd, CAM_IOC_ENCODE_READ, static_cast<unsigned long>(loader->request_handle)) < 0) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, kDecode, "Failed to read image data: %s", strerror(err));
    return 0;
  }

  // A signal only interrupts the wait; any other failure means no frame
  // came, and the frame buffer is not read.
  loader->request_armed = 0;
  if (!ldr_wait_frame(loader, fd)) {
    if (ldr_wait_ended(loader)) {
      loader->request_armed = 1;
      return 0;
    }
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, kDecode, "Failed to wait for image data: %s", strerror(err));
    return 0;
  }

  const int32_t y_stride = qpix_align(width);
  size_t y_size = 0;
  const bool y_fits = plane_size(y_stride, height, &y_size);
  uint8_t *y = y_fits ? ldr_plane_alloc(loader, y_size) : nullptr;
  image->data[0] = y;
  image->data[1] = nullptr;
  image->data[2] = nullptr;
  if (!y) {
    LDR_LOG(LDR_LOG_ERROR, kDecode, "Failed to decode image data");
    return 0;
  }
  const uint8_t *src = static_cast<const uint8_t *>(loader->frame_map);
  if (!colour) {
    framefeed::cspace::unpack_luma_image(rows, y, y_stride, src, width, height);
    return 1;
  }

  const int32_t c_stride = qpix_align(width / 2);
  size_t c_size = 0;
  const bool c_fits = plane_size(c_stride, height, &c_size);
  uint8_t *cb = c_fits ? ldr_plane_alloc(loader, c_size) : nullptr;
  uint8_t *cr = cb ? ldr_plane_alloc(loader, c_size) : nullptr;
  if (!cr) {
    // A failed load hands nothing to the caller.
    ldr_plane_discard(cb);
    ldr_plane_discard(y);
    image->data[0] = nullptr;
    LDR_LOG(LDR_LOG_ERROR, kDecode, "Failed to decode image data");
    return 0;
  }
  image->data[1] = cb;
  image->data[2] = cr;
  framefeed::cspace::unpack_colour_image(rows, y, y_stride, cb, cr, c_stride, src, width, height);
  return 1;
}

int ldr_terminate_request_ycbcr(ldr_loader *loader) {
  if (!loader || !loader->request_map || !loader->frame_map) return 1;
  const int fd = loader->fd;

  free(loader->stream_request);

  if (ioctl(fd, CAM_IOC_VIDSTREAM_DESTROY) < 0) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, kTerminate, "ioctl CAM_IOC_VIDSTREAM_DESTROY failed, %s", strerror(err));
  }

  // A refused step keeps only what it could not give back: the steps after
  // it still give back theirs, and the result tells of the failure. A frame
  // buffer that stays mapped is not handed back to the driver.
  bool failed = false;
  check_block_length(loader, control_block(loader)->buffer_length, kTerminate);
  int ret = 0;
  if (munmap(loader->frame_map, loader->frame_map_length) != 0) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, kTerminate,
            "Failed to unmap the frame buffer: %s; its VMEM buffer stays with the driver",
            strerror(err));
    failed = true;
  } else if ((ret = ioctl(fd, CAM_IOC_FREE_VMEM_BUFFER,
                          static_cast<unsigned long>(loader->vmem_handle))) < 0) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, kTerminate, "ioctl CAM_IOC_FREE_VMEM_BUFFER failed, %s, ret = %i",
            strerror(err), ret);
    failed = true;
  }

  // The same holds for the control block: an encode request whose block
  // stays mapped is kept, not removed under the mapping.
  if (munmap(loader->request_map, sizeof(cam_encode_request)) != 0) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, kTerminate,
            "Failed to unmap the encode control block: %s; its encode request stays with the "
            "driver",
            strerror(err));
    return 0;
  }

  ret = ioctl(fd, CAM_IOC_ENCODE_REMOVE, static_cast<unsigned long>(loader->request_handle));
  if (ret < 0) {
    const int err = errno;
    LDR_LOG(LDR_LOG_ERROR, kTerminate, "ioctl CAM_IOC_ENCODE_REMOVE failed, %s, ret = %i",
            strerror(err), ret);
    return 0;
  }
  return failed ? 0 : 1;
}

}  // extern "C"
