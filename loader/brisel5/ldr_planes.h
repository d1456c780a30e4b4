// Bookkeeping of the raster planes that loads hand to the application (VCA
// copy mode, YCbCr): one process-wide set of the planes not yet given back,
// each with the identity of the loader that delivered it. A release gives a
// plane to qpix_free only when the set held it, so a second release, a
// pointer from elsewhere or another loader's plane frees nothing. Planes
// stay in the set after their loader was deleted, for releases with a null
// loader. Every function is safe from any thread; each costs O(1) on average.
// Internal to the library.
#ifndef FRAMEFEED_LDR_PLANES_H
#define FRAMEFEED_LDR_PLANES_H

#include <cstddef>
#include <cstdint>

struct ldr_loader;

// A new loader identity, never handed out before (not 0).
uint64_t ldr_planes_new_owner();

// qpix_malloc(bytes, 0), registered to the loader; null when either the
// buffer or its registration cannot be had (nothing then stays allocated).
uint8_t *ldr_plane_alloc(const ldr_loader *loader, size_t bytes);

// Unregisters and frees a plane of ldr_plane_alloc that never reached the
// caller. Null is accepted.
void ldr_plane_discard(uint8_t *plane);

// Takes the plane out of the set when the set holds it for this loader (any
// loader when loader is null): true, and the caller gives it to qpix_free.
// False when the plane is not registered so; nothing changes then.
bool ldr_plane_take(const ldr_loader *loader, const uint8_t *plane);

#endif
