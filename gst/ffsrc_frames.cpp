#include "ffsrc_frames.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "ffsrc_formats.h"
#include "ffsrc_reasons.h"

#define GST_CAT_DEFAULT ffsrc_debug

namespace {

GstStaticCaps unix_time_caps = GST_STATIC_CAPS("timestamp/x-unix");

// A load brings a fresh frame: one older than this is a step of the wall
// clock, not an age.
constexpr guint64 kMaxAge = GST_SECOND;

guint64 realtime_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<guint64>(now.tv_sec) * GST_SECOND + static_cast<guint64>(now.tv_nsec);
}

// Lost frames and the interval, as the library counted them for the frame
// being pushed: a QoS message counts the frames lost before it. The
// interval stays the framerate property's until the library knows one.
void follow_captures(GstFramefeedSrc *self, GstClockTime pts, guint64 pushed) {
  const ldr_frame_meta &meta = self->meta;
  if (meta.interval_ns > 0) __atomic_store_n(&self->interval, meta.interval_ns, __ATOMIC_RELAXED);
  if (meta.missed == 0) return;
  self->dropped += meta.missed;
  GST_DEBUG_OBJECT(self, "%u frames lost before frame %" G_GUINT64_FORMAT, meta.missed,
                   meta.sequence);
  const GstClockTime interval = __atomic_load_n(&self->interval, __ATOMIC_RELAXED);
  GstMessage *qos = gst_message_new_qos(GST_OBJECT(self), TRUE, pts, pts, pts, interval);
  gst_message_set_qos_values(qos, static_cast<gint64>(meta.missed * meta.interval_ns), 1.0,
                             1000000);
  gst_message_set_qos_stats(qos, GST_FORMAT_BUFFERS, pushed, self->dropped);
  gst_element_post_message(GST_ELEMENT(self), qos);
}

// The capture-to-push time; a latency message when it grew (or first
// became known), so that the pipeline asks again.
void follow_latency(GstFramefeedSrc *self, guint64 age) {
  gint64 latency = __atomic_load_n(&self->latency, __ATOMIC_RELAXED);
  latency = latency == 0 ? static_cast<gint64>(age) : (latency * 7 + static_cast<gint64>(age)) / 8;
  __atomic_store_n(&self->latency, latency, __ATOMIC_RELAXED);
  const auto min = static_cast<gint64>(ffsrc_latency(self));
  if (self->reported_latency < 0 ||
      min > self->reported_latency + self->reported_latency / 10 + GST_MSECOND) {
    self->reported_latency = min;
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
  }
}

// The frame's age as it is pushed (the copy or wrapping included), and its
// place in the stream as the library counted it.
void stamp(GstFramefeedSrc *self, GstBuffer *buffer) {
  const guint64 capture = self->meta.timestamp;
  // Written only here, on the streaming thread.
  const guint64 pushed = __atomic_load_n(&self->pushed, __ATOMIC_RELAXED);
  const guint64 now = realtime_ns();
  guint64 age = now > capture ? now - capture : 0;
  if (age > kMaxAge) {
    // The wall clock was set between the capture and now: the age says
    // nothing, and would delay the whole pipeline by the step.
    GST_DEBUG_OBJECT(self,
                     "frame %" G_GUINT64_FORMAT " captured %" GST_TIME_FORMAT
                     " ago: taken as a clock step",
                     pushed, GST_TIME_ARGS(age));
    age = 0;
  }
  // Without a running time (no clock yet, or the clock still before the
  // base time) the frame is stamped 0, or the last PTS: never earlier.
  const GstClockTime running = gst_element_get_current_running_time(GST_ELEMENT(self));
  GstClockTime pts = GST_CLOCK_TIME_IS_VALID(running) && running > age ? running - age : 0;
  if (GST_CLOCK_TIME_IS_VALID(self->last_pts) && pts < self->last_pts) pts = self->last_pts;
  self->last_pts = pts;
  follow_captures(self, pts, pushed);
  follow_latency(self, age);

  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) = __atomic_load_n(&self->interval, __ATOMIC_RELAXED);
  GST_BUFFER_OFFSET(buffer) = self->meta.sequence;
  GST_BUFFER_OFFSET_END(buffer) = self->meta.sequence + 1;
  __atomic_store_n(&self->pushed, pushed + 1, __ATOMIC_RELAXED);
  // The meta takes its own reference: the caps are got (and kept) once.
  static GstCaps *const reference = gst_static_caps_get(&unix_time_caps);
  gst_buffer_add_reference_timestamp_meta(buffer, reference, capture, GST_CLOCK_TIME_NONE);
}

// Copy when downstream holds the camera's threshold of pass-through frames,
// or when it reads the layout without GstVideoMeta and the layout is not the
// default.
gboolean must_copy(GstFramefeedSrc *self, FfsrcCamera *camera, const FfsrcFormat &format) {
  if (format.packed || !self->zero_copy) return TRUE;
  if (!self->pass_through || !ffsrc_camera_at_copy_threshold(camera)) return FALSE;
  if (!self->copy_noted) {
    GST_INFO_OBJECT(self,
                    "downstream holds %d pass-through frames: copying frames until it gives "
                    "some back, so that the driver keeps buffers to fill",
                    kFfsrcCopyThreshold);
    self->copy_noted = TRUE;
  }
  return TRUE;
}

}  // namespace

GstClockTime ffsrc_latency(GstFramefeedSrc *self) {
  const auto latency = static_cast<GstClockTime>(__atomic_load_n(&self->latency, __ATOMIC_RELAXED));
  const GstClockTime interval = __atomic_load_n(&self->interval, __ATOMIC_RELAXED);
  return GST_CLOCK_TIME_IS_VALID(interval) && interval > latency ? interval : latency;
}

GstFlowReturn ffsrc_load(GstFramefeedSrc *self, FfsrcCamera *camera, ldr_image *image,
                         gint unlocks) {
  for (;;) {
    // Unlocked since the load began (also before the camera was there to
    // wake, while it opened), or flushing: no wait.
    if (g_atomic_int_get(&self->flushing) || g_atomic_int_get(&self->unlocks) != unlocks)
      return GST_FLOW_FLUSHING;
    GST_OBJECT_LOCK(self);
    const guint timeout = self->timeout_ms;
    GST_OBJECT_UNLOCK(self);
    ffsrc_reasons_begin();
    ldr_loader *loader = ffsrc_camera_loader(camera);
    if (ldr_load_timeout(loader, image, timeout ? static_cast<int>(timeout) : -1)) {
      self->meta = ldr_frame_meta{};
      self->meta.size = sizeof self->meta;
      if (!ldr_frame_meta_get(loader, &self->meta)) self->meta = ldr_frame_meta{};
      return GST_FLOW_OK;
    }
    const int err = errno;
    if (err == ECANCELED) {
      // The loop's first check ends the load when an unlock meant it; else
      // the wake was left by an unlock that came while no load ran.
      if (!g_atomic_int_get(&self->flushing) && g_atomic_int_get(&self->unlocks) == unlocks)
        GST_DEBUG_OBJECT(self, "a wake meant for an earlier wait: waiting again");
      continue;
    }
    GST_OBJECT_LOCK(self);
    gchar *device = g_strdup(self->device);
    GST_OBJECT_UNLOCK(self);
    if (err == ETIMEDOUT)
      GST_ELEMENT_ERROR(self, RESOURCE, READ, ("No frame from %s within %u ms", device, timeout),
                        ("the camera %s delivered no frame for %u ms (timeout=0 waits without "
                         "limit)",
                         device, timeout));
    else
      GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Could not load a frame from %s", device),
                        ("%s", ffsrc_reason(std::strerror(err)).c_str()));
    g_free(device);
    return GST_FLOW_ERROR;
  }
}

GstFlowReturn ffsrc_create(GstPushSrc *src, GstBuffer **out) {
  GstFramefeedSrc *self = GST_FRAMEFEED_SRC(src);
  const gint unlocks = g_atomic_int_get(&self->unlocks);
  if (self->end_now) {
    self->end_now = FALSE;
    return GST_FLOW_FLUSHING;
  }
  GST_OBJECT_LOCK(self);
  FfsrcCamera *camera = self->camera ? ffsrc_camera_ref(self->camera) : nullptr;
  GST_OBJECT_UNLOCK(self);
  if (!camera) return GST_FLOW_NOT_NEGOTIATED;

  ldr_image image{};
  if (self->has_first) {
    image = self->first;
    self->has_first = FALSE;
  } else if (const GstFlowReturn r = ffsrc_load(self, camera, &image, unlocks); r != GST_FLOW_OK) {
    ffsrc_camera_unref(camera);
    return r;
  }

  const FfsrcFormat *format = ffsrc_format_find(GST_VIDEO_INFO_FORMAT(&self->info));
  GstBuffer *buffer = nullptr;
  if (must_copy(self, camera, *format)) {
    buffer = ffsrc_copy_frame(&self->info, *format, &image);
    ffsrc_camera_release(camera, &image);
    if (!buffer) {
      GST_ELEMENT_ERROR(
          self, RESOURCE, FAILED, ("Could not copy a frame"),
          ("no memory for %" G_GSIZE_FORMAT " bytes, or no conversion to %s",
           GST_VIDEO_INFO_SIZE(&self->info), gst_video_format_to_string(format->format)));
      ffsrc_camera_unref(camera);
      return GST_FLOW_ERROR;
    }
    gst_buffer_add_video_meta(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&self->info),
                              GST_VIDEO_INFO_WIDTH(&self->info),
                              GST_VIDEO_INFO_HEIGHT(&self->info));
  } else {
    const FfsrcLayout layout = ffsrc_frame_layout(&image);
    buffer = ffsrc_camera_wrap(camera, &image, layout.planes, layout.size, self->pass_through);
    ffsrc_add_video_meta(buffer, &self->info, layout);
  }
  ffsrc_camera_unref(camera);
  stamp(self, buffer);
  *out = buffer;
  return GST_FLOW_OK;
}
