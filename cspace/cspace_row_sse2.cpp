// Block rows of the planar conversions for SSE2 (cspace_isa_sse2.h).
#include <cstdint>

#include "cspace_isa_sse2.h"
#include "cspace_rows.h"

namespace framefeed::cspace {
namespace {

#include "cspace_row_x86.inc"

}  // namespace

FRAMEFEED_CSPACE_DEFINE_BLOCK_ROWS(sse2, Sse2)

}  // namespace framefeed::cspace
