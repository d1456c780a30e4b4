/*
 * framefeed C++ API: the whole header-only layer over the C functions of
 * <framefeed/loader.h> and <framefeed/cspace.h>. Programs include this one;
 * each part also stands alone:
 *
 *   core.hpp      Library, Loader and Frame: the started library, loaders,
 *                 timed loads and their wake, frames and their planes; the
 *                 quick start and the rules of ownership, threads and signals
 *   values.hpp    Result, Status, PlaneView, OwnedPlane: the plain values the
 *                 layer answers with
 *   convert.hpp   the colour-space converters over plane views, and
 *                 to_rgb(frame)
 *   load_any.hpp  load_any: one wait for several loaders
 *
 * Frames as OpenCV matrices are in <framefeed/opencv.hpp>, which programs
 * that use OpenCV include as well.
 */
#ifndef FRAMEFEED_FRAMEFEED_HPP
#define FRAMEFEED_FRAMEFEED_HPP

#include <framefeed/convert.hpp>
#include <framefeed/core.hpp>
#include <framefeed/load_any.hpp>
#include <framefeed/values.hpp>

#endif
