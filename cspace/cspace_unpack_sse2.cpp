// Block rows of the 4:2:2 unpacking for SSE2 (cspace_unpack_x86.inc), 16
// pixels a block.
#include <emmintrin.h>

#include <cstdint>

#include "cspace_rows.h"

namespace framefeed::cspace {
namespace {

#include "cspace_unpack_x86.inc"

}  // namespace

FRAMEFEED_CSPACE_DEFINE_UNPACK_ROWS(sse2, luma16, colour16, colour8, 16)

}  // namespace framefeed::cspace
