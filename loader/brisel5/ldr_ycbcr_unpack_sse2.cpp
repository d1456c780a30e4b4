// SSE2 rows of the 4:2:2 unpacking: part of every x86-64 processor.
#if defined(__x86_64__)

#include "ldr_ycbcr_unpack_image.h"
#include "ldr_ycbcr_unpack_x86.h"

namespace framefeed::ycbcr {

const UnpackImage unpack_sse2 = {luma_image<luma_row_128>, colour_image<colour_row_128>};

}  // namespace framefeed::ycbcr

#endif
