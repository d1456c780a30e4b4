// One opened camera (a framefeed loader), shared by the element and by every
// buffer that still holds its frames.
//
// The camera is counted: the element holds it from negotiation until it
// stops, and each zero-copy frame downstream holds it until its last plane
// is gone. The last holder deletes the loader and ends its use of the
// library, on whatever thread that is, so that pass-through frames (driver
// memory) are always given back before their loader is deleted.
#pragma once

#include <gst/gst.h>

#include <framefeed/loader.h>

// The camera devices as the library names them: the VCA channel (luma) and
// the YCbCr encoder (luma and colour).
inline gboolean ffsrc_is_vca(const char *device) {
  return ldr_device_kind(device) == LDR_DEVICE_VCA;
}
inline gboolean ffsrc_is_ycbcr(const char *device) {
  return ldr_device_kind(device) == LDR_DEVICE_YCBCR;
}

struct FfsrcCamera;

// ldr_init and ldr_create(device, resolution, colour); null when the loader
// could not be created (the library has logged why).
FfsrcCamera *ffsrc_camera_open(const char *device, const char *resolution, gboolean colour);
FfsrcCamera *ffsrc_camera_ref(FfsrcCamera *camera);
void ffsrc_camera_unref(FfsrcCamera *camera);

ldr_loader *ffsrc_camera_loader(FfsrcCamera *camera);

// Ends the timed load in progress, or else the next one (ldr_wake).
void ffsrc_camera_wake(FfsrcCamera *camera);

// Gives back every plane of a loaded image at once.
void ffsrc_camera_release(FfsrcCamera *camera, ldr_image *image);

// The planes of a loaded image as the memories of one buffer, without a
// copy: plane i of sizes[i] bytes. Each plane goes back to the library when
// its memory is freed; the image is the buffer's from then on. read_only
// marks driver memory that downstream must not write.
GstBuffer *ffsrc_camera_wrap(FfsrcCamera *camera, const ldr_image *image, int planes,
                             const gsize sizes[], gboolean read_only);

// Zero-copy frames that downstream may hold at once before pass-through
// frames are copied instead, so that the driver keeps buffers to fill.
inline constexpr int kFfsrcCopyThreshold = 4;

// Downstream holds kFfsrcCopyThreshold zero-copy frames or more: the next
// pass-through frame is copied, not handed out.
gboolean ffsrc_camera_at_copy_threshold(FfsrcCamera *camera);
