// Block rows of the packed conversions for AVX2 (cspace_isa_avx2.h).
#include <cstdint>

#include "cspace_isa_avx2.h"
#include "cspace_rows.h"

namespace framefeed::cspace {
namespace {

#include "cspace_packed_x86.inc"

}  // namespace

FRAMEFEED_CSPACE_DEFINE_PACKED_BLOCK_ROWS(avx2, Avx2)

}  // namespace framefeed::cspace
