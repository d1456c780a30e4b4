// The VCA device: sensor size, prescaler, lookup table and one frame buffer
// per request, armed by the client and filled by the driver.
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "vcam_device.h"

namespace vcam {

namespace {

// State the driver writes into a VCA buffer's header once its frame is in.
constexpr std::uint32_t kVcaStateFilled = 1;

}  // namespace

long vca_request(State &s, Device &d, std::uint32_t request, void *arg) {
  const CameraState &cam = s.settings.cameras[d.camera];
  Observed::Prescaler &prescaler = s.observed.prescaler[d.camera];
  switch (request) {
    case CAM_IOC_GET_PARAMS: {
      if (!arg) return fail(EFAULT);
      cam_image_params p{};
      p.width = s.faults.capture_answer ? s.faults.capture_answer->width : cam.width;
      p.height = s.faults.capture_answer ? s.faults.capture_answer->height : cam.height;
      std::memcpy(arg, &p, sizeof p);
      return 0;
    }
    case CAM_IOC_VCA_PRESCALER: {
      if (!arg) return fail(EFAULT);
      cam_vca_prescaler p;
      std::memcpy(&p, arg, sizeof p);
      if (p.fraction < 0 || p.fraction > 1024) return fail(EINVAL);
      prescaler.seen = true;
      prescaler.fraction = p.fraction;
      return 0;
    }
    case CAM_IOC_VCA_LUT: {
      if (!arg) return fail(EFAULT);
      cam_vca_lut lut;
      std::memcpy(&lut, arg, sizeof lut);
      if (lut.size != CAM_VCA_LUT_BYTES) return fail(EINVAL);
      return 0;
    }
    case CAM_IOC_VCA_ADD: {
      if (!arg) return fail(EFAULT);
      cam_vca_request r;
      std::memcpy(&r, arg, sizeof r);
      if (r.scale > 4) return fail(EINVAL);
      long long w = cam.width >> r.scale, h = cam.height >> r.scale;
      if (r.prescaler_on) {
        const long long q = 1024 + (prescaler.seen ? prescaler.fraction : 0);
        w = w * 1024 / q;
        h = h * 1024 / q;
      }
      if (w <= 0 || h <= 0) return fail(EINVAL);
      std::uint32_t handle = new_buffer(s, d.fd, BufferKind::vca,
                                        static_cast<std::size_t>(w * h) + VCA_FRAME_HEADER_SIZE);
      if (!handle) return -1;
      Buffer &b = s.buffers[handle];
      b.width = static_cast<int>(w);
      b.height = static_cast<int>(h);
      return handle;
    }
    case CAM_IOC_VCA_REMOVE: {
      auto handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg));
      auto it = s.buffers.find(handle);
      if (it == s.buffers.end() || it->second.owner != d.fd || it->second.kind != BufferKind::vca)
        return fail(EINVAL);
      if (it->second.mapped) return fail(EBUSY);
      free_buffer(s, it);
      return 0;
    }
    default:
      return fail(ENOTTY);
  }
}

// Reads the state from the shared header on each call, since the client arms the buffer there.
bool vca_frame_due(const Buffer &b) {
  return load_u32(b.view + offsetof(vca_frame_header, state)) == VCA_STATE_ARMED;
}

Drawing vca_begin_frame(Buffer &b) {
  Drawing frame;
  frame.request = &b;
  frame.pixels = b.view + VCA_FRAME_HEADER_SIZE;
  frame.capacity = b.size - VCA_FRAME_HEADER_SIZE;
  frame.width = b.width;
  frame.height = b.height;
  return frame;
}

void vca_end_frame(const Drawing &frame, std::int32_t sec, std::int32_t usec) {
  std::uint8_t *view = frame.request->view;
  std::memcpy(view + offsetof(vca_frame_header, capture_sec), &sec, 4);
  std::memcpy(view + offsetof(vca_frame_header, capture_usec), &usec, 4);
  store_u32(view + offsetof(vca_frame_header, state), kVcaStateFilled);
}

}  // namespace vcam
