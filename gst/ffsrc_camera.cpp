/*
 * Shares one loader between its opener and the zero-copy buffers made from its frames, by counting
 * references. Each wrapped frame holds a reference until its last plane is freed, so the loader
 * outlives the opener's own reference while buffers are still downstream.
 */
#include "ffsrc_camera.h"

struct FfsrcCamera {
  gint refs;
  gint frames_out;  // zero-copy frames downstream, against kFfsrcCopyThreshold
  ldr_loader *loader;
};

namespace {

struct WrappedFrame;

struct WrappedPlane {
  WrappedFrame *frame;
  uint8_t *pixels;
};

// One zero-copy frame, in one allocation with its planes: they come back one
// by one; the last one gives up the frame's hold on the camera.
struct WrappedFrame {
  FfsrcCamera *camera;
  // Set to the plane count at wrapping; a colour frame goes 3, 2, 1, 0.
  gint planes_left;
  WrappedPlane planes[3];  // as many as an ldr_image has
};

void plane_gone(gpointer data) {
  auto *plane = static_cast<WrappedPlane *>(data);
  WrappedFrame *frame = plane->frame;
  // The plane goes back first, while the frame's reference still keeps the loader alive. The unref
  // below may free the camera, so frames_out is lowered before it.
  ldr_image_release(frame->camera->loader, plane->pixels);
  if (g_atomic_int_dec_and_test(&frame->planes_left)) {
    g_atomic_int_add(&frame->camera->frames_out, -1);
    ffsrc_camera_unref(frame->camera);
    g_free(frame);
  }
}

}  // namespace

FfsrcCamera *ffsrc_camera_open(const char *device, const char *resolution, gboolean colour) {
  ldr_init();
  ldr_loader *loader = ldr_create(device, resolution, colour ? 1u : 0u);
  if (!loader) {
    // Balances the ldr_init above; after a success, the last unref does so.
    ldr_terminate();
    return nullptr;
  }
  auto *camera = g_new0(FfsrcCamera, 1);
  camera->refs = 1;
  camera->loader = loader;
  return camera;
}

FfsrcCamera *ffsrc_camera_ref(FfsrcCamera *camera) {
  g_atomic_int_inc(&camera->refs);
  return camera;
}

void ffsrc_camera_unref(FfsrcCamera *camera) {
  if (!camera || !g_atomic_int_dec_and_test(&camera->refs)) return;
  // The loader must be deleted before the library is terminated.
  ldr_delete(camera->loader);
  ldr_terminate();
  g_free(camera);
}

ldr_loader *ffsrc_camera_loader(FfsrcCamera *camera) { return camera->loader; }

void ffsrc_camera_wake(FfsrcCamera *camera) { ldr_wake(camera->loader); }

void ffsrc_camera_release(FfsrcCamera *camera, ldr_image *image) {
  for (uint8_t *&plane : image->data) {
    if (plane) ldr_image_release(camera->loader, plane);
    // Clearing the caller's pointer makes a second release harmless.
    plane = nullptr;
  }
}

GstBuffer *ffsrc_camera_wrap(FfsrcCamera *camera, const ldr_image *image, int planes,
                             const gsize sizes[], gboolean read_only) {
  // The buffer takes over the planes, so the caller must not release them too. planes must be 1 to
  // 3: the array holds three, and only a plane's release frees the frame.
  auto *frame = g_new0(WrappedFrame, 1);
  frame->camera = ffsrc_camera_ref(camera);
  frame->planes_left = planes;
  g_atomic_int_inc(&camera->frames_out);
  GstBuffer *buffer = gst_buffer_new();
  for (int i = 0; i < planes; i++) {
    WrappedPlane *plane = &frame->planes[i];
    plane->frame = frame;
    plane->pixels = image->data[i];
    gst_buffer_append_memory(
        buffer, gst_memory_new_wrapped(read_only ? GST_MEMORY_FLAG_READONLY : GstMemoryFlags(0),
                                       image->data[i], sizes[i], 0, sizes[i], plane, plane_gone));
  }
  return buffer;
}

gboolean ffsrc_camera_at_copy_threshold(FfsrcCamera *camera) {
  // Counts whole frames, not planes; other threads may change it right after the read.
  return g_atomic_int_get(&camera->frames_out) >= kFfsrcCopyThreshold;
}
