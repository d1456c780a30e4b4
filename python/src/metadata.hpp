// What a frame reports in its `metadata` dict, taken when it is loaded. This
// file alone collects it from the library and names its keys, so that new
// facts about a frame change only here.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <ctime>

#include <framefeed/framefeed.hpp>

namespace ffpy {

struct Metadata {
  std::uint64_t timestamp_ns = 0;  // capture time, realtime clock
  std::uint64_t delivered_ns = 0;  // realtime clock when the load returned
};

inline std::uint64_t realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// Called right after loader delivered frame.
inline Metadata collect_metadata(const framefeed::Loader &, const framefeed::Frame &frame) {
  Metadata m;
  m.timestamp_ns = frame.timestamp_ns();
  m.delivered_ns = realtime_ns();
  return m;
}

inline pybind11::dict metadata_dict(const Metadata &m) {
  pybind11::dict d;
  d["timestamp_ns"] = m.timestamp_ns;
  d["delivered_ns"] = m.delivered_ns;
  return d;
}

}  // namespace ffpy
