// What a frame reports in its `metadata` dict, taken when it is loaded. One
// place collects it from the library, so that new facts about a frame only
// change this file.
#pragma once

#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

#include <framefeed/framefeed.hpp>

namespace ffpy {

// Named counts and times of one frame, in the order the dict shows them.
using Metadata = std::vector<std::pair<const char *, std::uint64_t>>;

inline std::uint64_t realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// Called right after a successful load of loader delivered frame.
inline Metadata collect_metadata(const framefeed::Loader &, const framefeed::Frame &frame) {
  return Metadata{{"timestamp_ns", frame.timestamp_ns()}, {"delivered_ns", realtime_ns()}};
}

}  // namespace ffpy
