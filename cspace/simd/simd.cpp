// Processor features and the process-wide choice of vector rows.
#include "simd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__arm__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace framefeed::simd {

namespace {

// An unset or empty variable leaves the choice to best(). A forced name must pass both parse() and
// available(), so "neon" on x86-64 parses but still ends as refused.
Variant select_once() {
  const char *forced = std::getenv("FRAMEFEED_SIMD");
  if (forced == nullptr || *forced == '\0') return best();
  const Variant v = parse(forced);
  if (v == Variant::refused) {
    std::fprintf(stderr, "framefeed: FRAMEFEED_SIMD=%s is not one of scalar, sse2, avx2, neon\n",
                 forced);
  } else if (!available(v)) {
    std::fprintf(stderr, "framefeed: FRAMEFEED_SIMD=%s: this processor cannot run %s rows\n",
                 forced, name(v));
    return Variant::refused;
  }
  // Either a variant this process can run, or the refused from parse(), already reported above.
  return v;
}

}  // namespace

bool available(Variant v) {
  switch (v) {
    case Variant::scalar:
      return true;
#if defined(__x86_64__)
    case Variant::sse2:
      return true;  // part of x86-64
    case Variant::avx2:
      return __builtin_cpu_supports("avx2");
#elif defined(__arm__)
    case Variant::neon:
      return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#endif
    // Variants of another architecture end here, since their cases are not compiled in; so does
    // refused.
    default:
      return false;
  }
}

Variant best() {
  // From the fastest: the plain rows, first in the list, are always there.
  for (auto v = std::rbegin(kAllVariants); v != std::rend(kAllVariants); ++v) {
    if (available(*v)) return *v;
  }
  // Not reached while the list holds scalar, which available() always accepts.
  return Variant::scalar;
}

Variant selected() {
  // A refusal is kept as well, so its message prints once and later changes to the environment
  // have no effect.
  static const Variant choice = select_once();  // thread-safe initialisation
  return choice;
}

const char *name(Variant v) {
  switch (v) {
    case Variant::scalar:
      return "scalar";
    case Variant::sse2:
      return "sse2";
    case Variant::avx2:
      return "avx2";
    case Variant::neon:
      return "neon";
    case Variant::refused:
      break;
  }
  return "refused";
}

// Compares whole names, case included: "AVX2" gives refused. text must not be null.
Variant parse(const char *text) {
  for (Variant v : kAllVariants) {
    if (std::strcmp(text, name(v)) == 0) return v;
  }
  return Variant::refused;
}

}  // namespace framefeed::simd
