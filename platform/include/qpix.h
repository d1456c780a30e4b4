/*
 * Raster-memory library of the camera platform (libqpix.so.0): aligned pixel
 * buffers and the row-stride rule.
 *
 * On the camera this library comes with the platform; on a development
 * machine the stand-in built from platform/qpix provides it.
 */
#ifndef PLATFORM_QPIX_H
#define PLATFORM_QPIX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Start and end the library; 0 on success. */
int qpix_initialize(void);
int qpix_terminate(void);

/* Row stride in bytes for a row of n bytes: n rounded up to the alignment. */
int qpix_align(int n);

/* Aligned pixel buffer of size bytes; flags must be 0. Null on failure. */
void *qpix_malloc(size_t size, int flags);

/* Gives back a buffer from qpix_malloc; null is accepted. */
void qpix_free(void *buffer);

#ifdef __cplusplus
}
#endif

#endif
