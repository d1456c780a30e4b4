/*
 * Turns downstream's caps into an open camera and fixed caps. ffsrc_negotiate first tries to keep
 * the open camera; otherwise it fixates the peer's caps, opens the device, loads one frame and
 * sets caps from that frame's real size. That frame stays in self->first for ffsrc_create to push,
 * and ffsrc_decide_allocation compares its layout before then. The camera, its caps and the
 * properties are touched under the object lock, which is released before queries, since
 * ffsrc_get_caps takes it again, and before errors are posted.
 */
#include "ffsrc_caps.h"

#include "ffsrc_formats.h"
#include "ffsrc_frames.h"
#include "ffsrc_reasons.h"

#define GST_CAT_DEFAULT ffsrc_debug

namespace {

// Used when downstream leaves the size open.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr int kMaxSize = 32767;

// The camera's YCbCr is full range, with the BT.601 matrix of the
// library's converters.
constexpr const char kColorimetry[] = "1:4:0:0";

// One structure per format, in the order of ffsrc_formats().
GstCaps *caps_of_formats(gboolean with_colour, gint fps_n, gint fps_d, gboolean any_rate) {
  GstCaps *caps = gst_caps_new_empty();
  for (const FfsrcFormat &f : ffsrc_formats()) {
    if (f.colour && !with_colour) continue;
    GstStructure *s = gst_structure_new(
        "video/x-raw", "format", G_TYPE_STRING, gst_video_format_to_string(f.format), "width",
        GST_TYPE_INT_RANGE, 1, kMaxSize, "height", GST_TYPE_INT_RANGE, 1, kMaxSize, nullptr);
    // With any_rate the fps arguments are ignored and every rate from 0/1 up is offered.
    if (any_rate)
      gst_structure_set(s, "framerate", GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1, nullptr);
    else
      gst_structure_set(s, "framerate", GST_TYPE_FRACTION, fps_n, fps_d, nullptr);
    // Set only on planar colour: packed formats leave the converter as RGB-like pixels, and GRAY8
    // has no chroma for a matrix to act on.
    if (f.colour && !f.packed)
      gst_structure_set(s, "colorimetry", G_TYPE_STRING, kColorimetry, nullptr);
    gst_caps_append_structure(caps, s);
  }
  return caps;
}

// Consumes caps but only borrows filter. Intersecting with the filter first keeps the filter's
// order of preference in the result.
GstCaps *filtered(GstCaps *caps, GstCaps *filter) {
  if (!filter) return caps;
  GstCaps *result = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
  gst_caps_unref(caps);
  return result;
}

// Post-negotiation failure: the element's error, then not-negotiated.
gboolean refuse(GstCaps *caps) {
  // Takes over the caller's reference, so a failing path can return this call directly; the error
  // has been posted by then, except when the load was flushed.
  if (caps) gst_caps_unref(caps);
  return FALSE;
}

// Asked size, format and framerate from the peer's caps.
GstCaps *fixate(GstCaps *caps) {
  // Only the first structure survives, so the peer's first entry decides the format. A width range
  // of 1 to 32767 then becomes 640, while 800 to 1920 becomes 800, the nearest value allowed.
  caps = gst_caps_truncate(gst_caps_make_writable(caps));
  GstStructure *s = gst_caps_get_structure(caps, 0);
  gst_structure_fixate_field_nearest_int(s, "width", kDefaultWidth);
  gst_structure_fixate_field_nearest_int(s, "height", kDefaultHeight);
  gst_structure_fixate_field_nearest_fraction(s, "framerate", 0, 1);
  return gst_caps_fixate(caps);
}

}  // namespace

GstCaps *ffsrc_get_caps(GstBaseSrc *src, GstCaps *filter) {
  if (!src) return caps_of_formats(TRUE, 0, 1, TRUE);
  GstFramefeedSrc *self = GST_FRAMEFEED_SRC(src);
  GST_OBJECT_LOCK(self);
  if (self->camera_caps) {
    // The reference is taken under the lock because ffsrc_close_camera may drop the element's own
    // as soon as the lock is free.
    GstCaps *caps = gst_caps_ref(self->camera_caps);
    GST_OBJECT_UNLOCK(self);
    return filtered(caps, filter);
  }
  GstCaps *caps = caps_of_formats(ffsrc_is_ycbcr(self->device), self->fps_n, self->fps_d, FALSE);
  GST_OBJECT_UNLOCK(self);
  return filtered(caps, filter);
}

void ffsrc_close_camera(GstFramefeedSrc *self) {
  GST_OBJECT_LOCK(self);
  FfsrcCamera *camera = self->camera;
  self->camera = nullptr;
  GstCaps *caps = self->camera_caps;
  self->camera_caps = nullptr;
  GST_OBJECT_UNLOCK(self);
  // The frame goes back while the camera is still held: the unref below may be the last one and
  // delete the loader.
  if (self->has_first) ffsrc_camera_release(camera, &self->first);
  self->has_first = FALSE;
  if (caps) gst_caps_unref(caps);
  ffsrc_camera_unref(camera);
}

gboolean ffsrc_negotiate(GstBaseSrc *src) {
  GstFramefeedSrc *self = GST_FRAMEFEED_SRC(src);
  // Read before the camera opens, which can take a while. If an unlock raises the count from 5 to
  // 6 meanwhile, ffsrc_load sees the mismatch and returns FLUSHING instead of waiting.
  const gint unlocks = g_atomic_int_get(&self->unlocks);

  // The camera already open: kept while downstream still takes its frames,
  // else closed, and opened again for what downstream takes now.
  GST_OBJECT_LOCK(self);
  GstCaps *current = self->camera_caps ? gst_caps_ref(self->camera_caps) : nullptr;
  GST_OBJECT_UNLOCK(self);
  if (current) {
    // current is fixed and serves as the filter, so an empty answer means downstream no longer
    // takes these frames.
    GstCaps *taken = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(src), current);
    const gboolean keep = !gst_caps_is_empty(taken);
    gst_caps_unref(taken);
    if (keep) {
      const gboolean ok = gst_base_src_set_caps(src, current);
      gst_caps_unref(current);
      return ok;
    }
    gst_caps_unref(current);
    // Must come before the query below, which would otherwise be answered with the old camera's
    // fixed caps instead of all the device offers.
    ffsrc_close_camera(self);
  }

  GstCaps *ours = gst_pad_query_caps(GST_BASE_SRC_PAD(src), nullptr);
  GstCaps *peer = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(src), ours);
  gst_caps_unref(ours);
  GST_DEBUG_OBJECT(self, "peer caps %" GST_PTR_FORMAT, peer);
  if (gst_caps_is_empty(peer)) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Downstream accepts none of the camera's formats"),
                      ("peer caps %" GST_PTR_FORMAT, peer));
    return refuse(peer);
  }

  GstCaps *asked = fixate(peer);
  GstStructure *s = gst_caps_get_structure(asked, 0);
  gint width = 0, height = 0;
  gst_structure_get_int(s, "width", &width);
  gst_structure_get_int(s, "height", &height);
  const FfsrcFormat *format =
      ffsrc_format_find(gst_video_format_from_string(gst_structure_get_string(s, "format")));
  if (!format) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Downstream asks for a format the camera lacks"),
                      ("caps %" GST_PTR_FORMAT, asked));
    return refuse(asked);
  }

  GST_OBJECT_LOCK(self);
  gchar *device = g_strdup(self->device);
  // For 640x480 this gives "640x480" with both properties off and "640x480!@" with both on.
  gchar *resolution = g_strdup_printf("%dx%d%s%s", width, height, self->prescaler ? "!" : "",
                                      self->pass_through ? "@" : "");
  GST_OBJECT_UNLOCK(self);
  // Clears this thread's earlier reasons, so that the error below quotes this open and not an
  // older failure.
  ffsrc_reasons_begin();
  FfsrcCamera *camera = ffsrc_camera_open(device, resolution, format->colour);
  if (!camera) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ,
                      ("Could not open camera device %s at %s", device, resolution),
                      ("%s", ffsrc_reason("the library gave no reason").c_str()));
    g_free(device);
    g_free(resolution);
    return refuse(asked);
  }
  g_free(device);
  g_free(resolution);
  GST_OBJECT_LOCK(self);
  // Published before the load, so that an unlock from another thread can find the camera and wake
  // the wait.
  self->camera = camera;
  GST_OBJECT_UNLOCK(self);

  // The delivered size is known from the first frame, which is pushed first.
  const GstFlowReturn loaded = ffsrc_load(self, camera, &self->first, unlocks);
  if (loaded == GST_FLOW_FLUSHING && !GST_PAD_IS_FLUSHING(GST_BASE_SRC_PAD(src))) {
    // An EOS ended the wait: create() ends the stream at once.
    GST_DEBUG_OBJECT(self, "woken before the first frame");
    // ffsrc_create tests this flag before it looks at the camera or the frame, so the asked caps
    // are enough here though no size was delivered.
    self->end_now = TRUE;
    const gboolean ok = gst_base_src_set_caps(src, asked);
    gst_caps_unref(asked);
    return ok;
  }
  // ffsrc_load has already posted its error, and a flush needs none.
  if (loaded != GST_FLOW_OK) return refuse(asked);
  self->has_first = TRUE;
  const int got_width = self->first.width, got_height = self->first.height;

  GstCaps *delivered = gst_caps_copy(asked);
  gst_caps_set_simple(delivered, "width", G_TYPE_INT, got_width, "height", G_TYPE_INT, got_height,
                      nullptr);
  // Downstream is asked again only if the size changed, for example 640x360 delivered for 640x480;
  // otherwise the caps are the ones it already offered.
  if ((got_width != width || got_height != height) &&
      !gst_pad_peer_query_accept_caps(GST_BASE_SRC_PAD(src), delivered)) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                      ("The camera delivers %dx%d for the asked %dx%d, which downstream does not "
                       "accept",
                       got_width, got_height, width, height),
                      ("delivered %" GST_PTR_FORMAT, delivered));
    gst_caps_unref(delivered);
    return refuse(asked);
  }
  gst_caps_unref(asked);
  GST_INFO_OBJECT(self, "asked %dx%d, delivered %" GST_PTR_FORMAT, width, height, delivered);
  // Set before the caps, since ffsrc_decide_allocation and ffsrc_create read the frame layout from
  // it.
  gst_video_info_from_caps(&self->info, delivered);
  GST_OBJECT_LOCK(self);
  self->camera_caps = gst_caps_ref(delivered);
  GST_OBJECT_UNLOCK(self);
  const gboolean ok = gst_base_src_set_caps(src, delivered);
  gst_caps_unref(delivered);
  return ok;
}

gboolean ffsrc_decide_allocation(GstBaseSrc *src, GstQuery *query) {
  GstFramefeedSrc *self = GST_FRAMEFEED_SRC(src);
  const gboolean meta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  // Without the meta, has_first guards the comparison, as self->first holds a frame only until
  // ffsrc_create takes it. Packed formats are converted in ffsrc_create whatever this says.
  self->zero_copy = meta || (self->has_first && ffsrc_layout_is_default(&self->info, &self->first));
  GST_DEBUG_OBJECT(self, "downstream %s video meta: %s", meta ? "reads" : "does not read",
                   self->zero_copy ? "zero copy" : "copies into the default layout");
  return TRUE;
}
