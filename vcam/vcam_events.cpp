// The event log: every driver call as the driver saw it, kept for the
// control API and traced on stderr on request.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <resolution_query.h>

#include "vcam_device.h"

namespace vcam {

const char *request_name(unsigned long request) {
  switch (static_cast<std::uint32_t>(request)) {
    case CAM_IOC_GET_PARAMS:
      return "GET_PARAMS";
    case CAM_IOC_SET_PARAMS:
      return "SET_PARAMS";
    case CAM_IOC_VCA_PRESCALER:
      return "VCA_PRESCALER";
    case CAM_IOC_VCA_LUT:
      return "VCA_LUT";
    case CAM_IOC_VCA_ADD:
      return "VCA_ADD";
    case CAM_IOC_VCA_REMOVE:
      return "VCA_REMOVE";
    case CAM_IOC_VIDSTREAM_CREATE:
      return "VIDSTREAM_CREATE";
    case CAM_IOC_VIDSTREAM_DESTROY:
      return "VIDSTREAM_DESTROY";
    case CAM_IOC_ALLOC_VMEM_BUFFER:
      return "ALLOC_VMEM_BUFFER";
    case CAM_IOC_FREE_VMEM_BUFFER:
      return "FREE_VMEM_BUFFER";
    case CAM_IOC_ENCODE_ADD:
      return "ENCODE_ADD";
    case CAM_IOC_ENCODE_READ:
      return "ENCODE_READ";
    case CAM_IOC_ENCODE_REMOVE:
      return "ENCODE_REMOVE";
    case CAM_IOC_CHECK_RESOLUTION:
      return "CHECK_RESOLUTION";
    default:
      return nullptr;
  }
}

// Formats into a fixed buffer, where snprintf cuts a long line short, and hands it to descriptor 2
// in one write without going through stdio.
void trace_event(const vcam_event &e) {
  char line[256];
  switch (e.kind) {
    case VCAM_EV_OPEN:
      std::snprintf(line, sizeof line, "vcam: open %s = %ld\n", e.path, e.result);
      break;
    case VCAM_EV_CLOSE:
      std::snprintf(line, sizeof line, "vcam: close %d (leftover %d)\n", e.fd, e.leftover);
      break;
    case VCAM_EV_IOCTL: {
      const char *name = request_name(e.request);
      std::snprintf(line, sizeof line, "vcam: ioctl %d %s (0x%08lx) arg 0x%" PRIx32 " = %ld%s%s\n",
                    e.fd, name ? name : "?", e.request, e.arg, e.result, e.error ? " " : "",
                    e.error ? std::strerror(e.error) : "");
      break;
    }
    case VCAM_EV_MMAP:
      std::snprintf(line, sizeof line,
                    "vcam: mmap %d length %" PRIu64 " offset 0x%" PRIx64 " = %#" PRIxPTR "\n", e.fd,
                    e.length, static_cast<std::uint64_t>(e.offset), e.addr);
      break;
    case VCAM_EV_MUNMAP:
      std::snprintf(line, sizeof line, "vcam: munmap %#" PRIxPTR " length %" PRIu64 " = %ld\n",
                    e.addr, e.length, e.result);
      break;
    case VCAM_EV_WAIT:
      std::snprintf(line, sizeof line, "vcam: select %d\n", e.fd);
      break;
    case VCAM_EV_FRAME:
      std::snprintf(line, sizeof line, "vcam: frame %u on %d\n", e.arg, e.fd);
      break;
    default:
      // Must return here: line has not been filled, and the strlen below would read uninitialised
      // memory.
      return;
  }
  if (::write(2, line, std::strlen(line)) < 0) {
    // nothing to do: tracing is best effort
  }
}

std::uint64_t log_event(State &s, const vcam_event &head, const void *record,
                        std::size_t record_size) {
  Event e;
  e.head = head;
  if (record && record_size) {
    // Longer records are clipped, and head.record_size then gives the bytes kept, not the size the
    // caller passed.
    record_size = std::min<std::size_t>(record_size, VCAM_RECORD_MAX);
    e.head.record_size = static_cast<std::uint32_t>(record_size);
    auto p = static_cast<const std::uint8_t *>(record);
    e.record.assign(p, p + record_size);
  }
  // Waits are stored like other events but left out of the trace.
  if (s.settings.trace && head.kind != VCAM_EV_WAIT) trace_event(e.head);
  if (s.events.size() >= kMaxEvents) {
    s.events.pop_front();
    ++s.events_dropped;
  }
  s.events.push_back(std::move(e));
  // The position of the event just added: with 3 dropped and 5 held it is 7, which event_at maps
  // back to index 4.
  return s.events_dropped + s.events.size() - 1;
}

Event *event_at(State &s, std::uint64_t position) {
  // Already dropped. The test also keeps the unsigned subtraction below from wrapping round to a
  // huge index.
  if (position < s.events_dropped) return nullptr;
  std::uint64_t i = position - s.events_dropped;
  return i < s.events.size() ? &s.events[i] : nullptr;
}

}  // namespace vcam
