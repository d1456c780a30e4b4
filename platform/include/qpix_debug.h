/*
 * Development-only interface of the raster-memory stand-in, for tests. The
 * camera's own library does not have it; libframefeed never uses it.
 */
#ifndef PLATFORM_QPIX_DEBUG_H
#define PLATFORM_QPIX_DEBUG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Buffers handed out by qpix_malloc and not yet given to qpix_free. */
int qpix_debug_outstanding(void);

/* The nth following qpix_malloc call (1 = the next one) returns null with
 * errno ENOMEM; fires once. 0 or less cancels a pending failure. */
void qpix_debug_fail_malloc(int nth);

#ifdef __cplusplus
}
#endif

#endif
