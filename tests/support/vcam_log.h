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

}  // namespace framefeed_test
