// Reading the virtual camera's event log in tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <vcam.h>

#include <brisel5/cam_ioctl.h>

namespace framefeed_test {

// Short name of a driver request ("VCA_ADD"); "ioctl N" for another code.
inline std::string request_name(unsigned long request) {
  const char *name = vcam_request_name(request);
  return name ? name : "ioctl " + std::to_string(request);
}

// The whole event log, oldest first.
inline std::vector<vcam_event> events() {
  std::vector<vcam_event> out(vcam_event_count());
  for (size_t i = 0; i < out.size(); ++i) vcam_event_get(i, &out[i]);
  return out;
}

// The logged calls of one request, oldest first.
inline std::vector<vcam_event> ioctls(unsigned long request) {
  std::vector<vcam_event> out;
  for (const vcam_event &e : events())
    if (e.kind == VCAM_EV_IOCTL && e.request == request) out.push_back(e);
  return out;
}

// The 32-bit word at a byte offset of a logged record.
inline uint32_t record_word(const vcam_event &e, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, e.record + offset, sizeof v);
  return v;
}

// What driver_calls shows besides requests and mappings.
struct CallsShown {
  bool descriptors = true;   // opens, closes and waits
  bool values = false;       // a by-value argument after its request: "FREE_VMEM_BUFFER 7"
  unsigned long hidden = 0;  // a request left out
};

// Short texts of the driver calls in the event log, in order: requests by
// name, mappings with their length ("mmap 596"), opens with their path, a
// wait as "wait" or "wait EINTR" etc. Frame writes of the driver are left out.
inline std::vector<std::string> driver_calls(const CallsShown &shown = {}) {
  std::vector<std::string> out;
  for (const vcam_event &e : events()) {
    switch (e.kind) {
      case VCAM_EV_OPEN:
        if (shown.descriptors) out.push_back(std::string("open ") + e.path);
        break;
      case VCAM_EV_CLOSE:
        if (shown.descriptors) out.push_back("close");
        break;
      case VCAM_EV_WAIT:
        if (shown.descriptors)
          out.push_back(e.result == -1 ? std::string("wait ") + strerrorname_np(e.error) : "wait");
        break;
      case VCAM_EV_IOCTL: {
        if (shown.hidden != 0 && e.request == shown.hidden) break;
        std::string s = request_name(e.request);
        // The stream's destruction is the one request without any argument.
        if (shown.values && e.record_size == 0 && e.request != CAM_IOC_VIDSTREAM_DESTROY)
          s += " " + std::to_string(e.arg);
        out.push_back(s);
        break;
      }
      case VCAM_EV_MMAP:
        out.push_back("mmap " + std::to_string(e.length));
        break;
      case VCAM_EV_MUNMAP:
        out.push_back("munmap " + std::to_string(e.length));
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace framefeed_test
