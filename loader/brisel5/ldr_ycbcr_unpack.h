/*
 * Unpacking of the encoder's interleaved 4:2:2 frames (brisel5).
 *
 * Source layout: rows of 2 bytes per pixel with no gap between rows; every
 * pair of neighbouring pixels is one 4-byte group Cb, Y0, Cr, Y1.
 *
 * Internal to the library. One reference row pair (ldr_ycbcr_unpack.cpp)
 * is the plain path and the tail of every vector row; the vector rows live
 * in ldr_ycbcr_unpack_<set>.cpp, one source per instruction set. All are
 * reached through unpack_for() and unpack_chosen() below.
 */
#ifndef FRAMEFEED_LDR_YCBCR_UNPACK_H
#define FRAMEFEED_LDR_YCBCR_UNPACK_H

#include "ldr_ycbcr_unpack_image.h"
#include "simd.h"

namespace framefeed::ycbcr {

/*
 * The image functions of variant v: for Variant::scalar the reference rows,
 * for a vector variant its rows; all take any width and address. Null when this build or this
 * processor has no such variant, and for Variant::refused.
 */
const UnpackImage *unpack_for(simd::Variant v);

/* unpack_for(simd::selected()), decided once per process: the functions
 * every capture uses. Null when the process refused its variant. */
const UnpackImage *unpack_chosen();

}  // namespace framefeed::ycbcr

#endif
