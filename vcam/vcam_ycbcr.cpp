// The encoder device: resolution query, parameters, one stream with its
// VMEM buffers and encode requests, whose read requests the driver answers
// with a 4:2:2 frame.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <resolution_query.h>

#include "vcam_device.h"

namespace vcam {

namespace {

// Answers the encoder's ioctl requests and later fills the frame that a read request asked for. A
// client sets parameters, creates the stream, allocates a VMEM buffer and a control buffer, then
// issues a read naming the control buffer, whose contents name the VMEM one. The read only marks
// the control buffer pending; ycbcr_frame_due reports that mark, and ycbcr_write_frame clears it,
// renders the pixels and fills in length and capture time. Device parameters and the stream flag
// in Device tie these steps together.
bool accepted_text(const State &s, const char *text, int &w, int &h) {
  // Decimal width, the letter x, decimal height, nothing else.
  int a = 0, b = 0, n = 0;
  // Nine digits at most keep the value inside an int. The isdigit test is needed because %d also
  // takes leading blanks and signs.
  if (std::sscanf(text, "%9d%n", &a, &n) != 1 || n == 0 ||
      !std::isdigit(static_cast<unsigned char>(text[0])))
    return false;
  const char *p = text + n;
  if (*p != 'x') return false;
  ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  // For "640x480" the first scan leaves n at 3, on the x; this one reads 480 and p[3] must be the
  // terminator, so "640x480p" fails.
  if (std::sscanf(p, "%9d%n", &b, &n) != 1 || p[n] != '\0') return false;
  for (const Accepted &acc : s.settings.accepted) {
    if (acc.width == a && acc.height == b) {
      w = acc.deliver_width;
      h = acc.deliver_height;
      return true;
    }
  }
  return false;
}

}  // namespace

long ycbcr_request(State &s, Device &d, std::uint32_t request, void *arg) {
  const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg));
  switch (request) {
    case CAM_IOC_CHECK_RESOLUTION: {
      if (!arg) return fail(EFAULT);
      cam_resolution_query q;
      std::memcpy(&q, arg, sizeof q);
      // The text comes from the caller and may fill the whole array, so it is terminated before
      // sscanf walks it.
      q.text[sizeof q.text - 1] = '\0';
      int w = 0, h = 0;
      if (const auto &answer = s.faults.resolution_answer) {
        q.valid = 1;
        q.width = answer->width;
        q.height = answer->height;
      } else if (accepted_text(s, q.text, w, h)) {
        q.valid = 1;
        q.width = w;
        q.height = h;
      } else {
        // An unaccepted text still makes the call succeed; only valid tells the caller, and the
        // size falls back to the native one.
        q.valid = 0;
        q.width = s.settings.native_width;
        q.height = s.settings.native_height;
      }
      std::memcpy(arg, &q, sizeof q);
      return 0;
    }
    case CAM_IOC_GET_PARAMS: {
      if (!arg) return fail(EFAULT);
      cam_image_params p = d.params;  // all zero until set
      if (!d.params_set) {
        p.width = s.settings.native_width;
        p.height = s.settings.native_height;
      }
      std::memcpy(arg, &p, sizeof p);
      return 0;
    }
    case CAM_IOC_SET_PARAMS: {
      if (!arg) return fail(EFAULT);
      cam_image_params p;
      std::memcpy(&p, arg, sizeof p);
      // The upper bound keeps the largest frame, 2 * 16384 * 16384 = 536870912 bytes, within the
      // 32-bit data_length.
      if (!s.faults.resolution_answer &&
          (p.width <= 0 || p.height <= 0 || p.width > 16384 || p.height > 16384))
        return fail(EINVAL);
      // Parameters stay fixed while a stream exists, since create matched its size against them
      // and frame sizes are computed from them.
      if (d.stream) return fail(EBUSY);
      d.params = p;
      d.params_set = true;
      return 0;
    }
    case CAM_IOC_VIDSTREAM_CREATE: {
      if (!arg) return fail(EFAULT);
      cam_vidstream_request r;
      std::memcpy(&r, arg, sizeof r);
      if (!d.params_set || r.word0 != 2 || r.byte4 != 1 || r.width != d.params.width ||
          r.height != d.params.height)
        return fail(EINVAL);
      if (d.stream) return fail(EBUSY);
      d.stream = true;
      return 0;
    }
    case CAM_IOC_VIDSTREAM_DESTROY:
      if (!d.stream) return fail(EINVAL);
      // Parameters and buffers survive, so a new stream can be created without setting them again.
      d.stream = false;
      return 0;
    case CAM_IOC_ALLOC_VMEM_BUFFER: {
      std::uint32_t handle = new_buffer(s, d.fd, BufferKind::vmem, value);
      return handle ? static_cast<long>(handle) : -1;
    }
    case CAM_IOC_FREE_VMEM_BUFFER:
    case CAM_IOC_ENCODE_REMOVE: {
      const BufferKind kind =
          request == CAM_IOC_FREE_VMEM_BUFFER ? BufferKind::vmem : BufferKind::control;
      auto it = s.buffers.find(value);
      // A handle must belong to this descriptor and be of the kind the request implies, so neither
      // request can release the other's buffers.
      if (it == s.buffers.end() || it->second.owner != d.fd || it->second.kind != kind)
        return fail(EINVAL);
      if (it->second.mapped) return fail(EBUSY);
      free_buffer(s, it);
      return 0;
    }
    case CAM_IOC_ENCODE_ADD: {
      if (value != 2 || !d.stream) return fail(EINVAL);
      std::uint32_t handle = new_buffer(s, d.fd, BufferKind::control, CAM_ENCODE_REQUEST_SIZE);
      return handle ? static_cast<long>(handle) : -1;
    }
    case CAM_IOC_ENCODE_READ: {
      Buffer *cb = buffer_of(s, d.fd, value, BufferKind::control);
      if (!cb || !d.stream) return fail(EINVAL);
      const auto *rq = reinterpret_cast<const cam_encode_request *>(cb->view);
      Buffer *frame = buffer_of(s, d.fd, rq->buffer_handle, BufferKind::vmem);
      if (!frame) return fail(EINVAL);
      const bool checked = !s.faults.unchecked_reads && !s.faults.resolution_answer;
      // The frame must hold two bytes per pixel: 640 by 480 needs 614400.
      if (checked &&
          (rq->buffer_length <= 0 || static_cast<std::size_t>(rq->buffer_length) > frame->size ||
           2 * static_cast<std::size_t>(d.params.width) * d.params.height > frame->size))
        return fail(EINVAL);
      cb->read_pending = true;
      return 0;
    }
    default:
      return fail(ENOTTY);
  }
}

bool ycbcr_frame_due(const Buffer &b) { return b.read_pending; }

Drawing ycbcr_begin_frame(State &s, const Device &d, Buffer &b) {
  b.read_pending = false;
  const auto *cb = reinterpret_cast<const cam_encode_request *>(b.view);
  Drawing frame;
  frame.request = &b;
  frame.width = d.params.width;
  frame.height = d.params.height;
  frame.colour = true;
  Buffer *target = buffer_of(s, d.fd, cb->buffer_handle, BufferKind::vmem);
  if (target && 2 * static_cast<std::size_t>(frame.width) * frame.height <= target->size) {
    frame.pixels = target->view;
    frame.capacity = target->size;
  }
  return frame;
}

void ycbcr_end_frame(State &s, const Drawing &frame, std::int32_t sec, std::int32_t usec) {
  auto *cb = reinterpret_cast<cam_encode_request *>(frame.request->view);
  const std::size_t produced = 2 * static_cast<std::size_t>(frame.width) * frame.height;
  const std::int32_t length = s.faults.data_length_excess
                                  ? cb->buffer_length + s.faults.data_length_excess
                                  : static_cast<std::int32_t>(produced);
  cb->data_length = length;
  cb->capture_sec = sec;
  cb->capture_usec = usec;
}

}  // namespace vcam
