// What a frame reports in its `metadata` dict, and a loader in stats(). This
// file alone takes them from the library and names their keys, so that new
// facts about a frame or a loader change only here.
#pragma once

#include <pybind11/pybind11.h>

#include <framefeed/framefeed.hpp>

namespace ffpy {

// Where the frame stands, as its load left it.
using Metadata = ldr_frame_meta;

// Called right after loader delivered frame.
inline Metadata collect_metadata(const framefeed::Loader &, const framefeed::Frame &frame) {
  return frame.info();
}

inline pybind11::dict metadata_dict(const Metadata &m) {
  pybind11::dict d;
  d["sequence"] = m.sequence;
  d["missed"] = m.missed;
  d["timestamp_ns"] = m.timestamp;
  d["capture_ns"] = m.capture_ns;
  d["delivered_ns"] = m.delivered_ns;
  d["interval_ns"] = m.interval_ns;
  return d;
}

// passed_slices: time-outs the library counted for slices of a longer wait.
inline pybind11::dict stats_dict(const framefeed::Loader &loader, std::uint64_t passed_slices) {
  const ldr_stats s = loader.stats();
  pybind11::dict d;
  d["delivered"] = s.delivered;
  d["missed"] = s.missed;
  d["timeouts"] = s.timeouts - passed_slices;
  d["wakes"] = s.wakes;
  d["failures"] = s.failures;
  return d;
}

}  // namespace ffpy
