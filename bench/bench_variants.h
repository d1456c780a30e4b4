// The variants of rows a benchmark runs: the one FRAMEFEED_SIMD names when
// it is set (refused: its runs fail), else every variant this processor
// runs.
#ifndef FRAMEFEED_BENCH_VARIANTS_H
#define FRAMEFEED_BENCH_VARIANTS_H

#include <cstdlib>
#include <vector>

#include "simd.h"

namespace framefeed_bench {

inline std::vector<framefeed::simd::Variant> bench_variants() {
  using framefeed::simd::Variant;
  std::vector<Variant> variants;
  if (const char *forced = std::getenv("FRAMEFEED_SIMD"); forced != nullptr && *forced != '\0') {
    variants.push_back(framefeed::simd::selected());
  } else {
    for (Variant v : framefeed::simd::kAllVariants) {
      if (framefeed::simd::available(v)) variants.push_back(v);
    }
  }
  return variants;
}

}  // namespace framefeed_bench

#endif
