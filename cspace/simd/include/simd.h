// Choice of the vector rows (internal to the library; target framefeed_simd).
//
// Every pixel routine that has vector rows picks them through selected():
// the best variant that this processor offers, chosen once per process, or
// the variant that FRAMEFEED_SIMD names ("scalar", "sse2", "avx2", "neon").
// A variant that FRAMEFEED_SIMD names but the processor lacks, or a name not
// known, is refused: a line on stderr says why, and selected() answers
// Variant::refused, for which the pixel routines fail rather than quietly
// running another variant.
#ifndef FRAMEFEED_CSPACE_SIMD_H
#define FRAMEFEED_CSPACE_SIMD_H

namespace framefeed::simd {

enum class Variant { scalar, sse2, avx2, neon, refused };

// Every variant of rows (refused is none): the plain rows first, then each
// processor's vector rows, the faster after the slower. Code that walks the
// variants walks this list.
inline constexpr Variant kAllVariants[] = {Variant::scalar, Variant::sse2, Variant::avx2,
                                           Variant::neon};

// True when this process can run the variant (refused: never).
bool available(Variant v);

// The fastest available variant.
Variant best();

// The variant in use: FRAMEFEED_SIMD if set, else best(). Read once,
// thread-safe; later calls cost one load.
Variant selected();

// "scalar", "sse2", "avx2", "neon", "refused".
const char *name(Variant v);

// The variant a name stands for, or Variant::refused.
Variant parse(const char *name);

}  // namespace framefeed::simd

#endif
