// framefeedsrc: properties, start and stop, unlocking, the latency and position
// queries, and the plugin's registration.
#include "ffsrc_camera.h"
#include "ffsrc_caps.h"
#include "ffsrc_frames.h"
#include "ffsrc_reasons.h"
#include "ffsrc_state.h"

// Runs the control side of a live push source: class_init connects the properties and the
// base-class hooks, and the hooks then steer each run. Settings sit in the instance under the
// object lock; start copies and checks them and resets the per-run state but opens no camera,
// while stop closes it. The pushed count, interval and latency are stored atomically instead,
// since queries can arrive from other threads while frames flow. unlock raises the flushing flag
// and wakes the camera; unlock_stop or the next start lowers the flag.
GST_DEBUG_CATEGORY(ffsrc_debug);
#define GST_CAT_DEFAULT ffsrc_debug

// The macro declares gst_framefeed_src_init and gst_framefeed_src_class_init as static functions
// at file scope, so both are defined outside the unnamed namespace. It also supplies
// gst_framefeed_src_parent_class, through which finalize and query chain up.
G_DEFINE_TYPE(GstFramefeedSrc, gst_framefeed_src, GST_TYPE_PUSH_SRC)

namespace {

constexpr const char kDefaultDevice[] = "/dev/vca";
constexpr guint kDefaultTimeoutMs = 2000;

// GObject reserves property id 0, so PROP_0 only fills that place and the real ids start at 1.
enum { PROP_0, PROP_DEVICE, PROP_PASS_THROUGH, PROP_PRESCALER, PROP_TIMEOUT, PROP_FRAMERATE };

// While the element runs, its settings are those it opened the camera with.
gboolean settable(GstFramefeedSrc *self, GParamSpec *pspec) {
  // set_property calls this with the object lock held. READY still counts as stopped, because
  // start runs on the way from READY to PAUSED and takes its copy of the settings then.
  GstState state = GST_STATE(self);
  if (state == GST_STATE_NULL || state == GST_STATE_READY) return TRUE;
  GST_WARNING_OBJECT(self, "%s cannot change while the element runs", pspec->name);
  return FALSE;
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  GstFramefeedSrc *self = GST_FRAMEFEED_SRC(object);
  GST_OBJECT_LOCK(self);
  // The timeout is exempt and may change in any state. A refused write of another setting logs a
  // warning and keeps the old value; this early return has to give up the lock as well.
  if (id != PROP_TIMEOUT && !settable(self, pspec)) {
    GST_OBJECT_UNLOCK(self);
    return;
  }
  switch (id) {
    case PROP_DEVICE:
      // The lock covers the gap between freeing the old string and storing the new one, so start
      // and get_property cannot read a freed pointer. A NULL value selects the default device,
      // which keeps self->device non-NULL.
      g_free(self->device);
      self->device = g_value_dup_string(value);
      if (!self->device) self->device = g_strdup(kDefaultDevice);
      break;
    case PROP_PASS_THROUGH:
      self->pass_through = g_value_get_boolean(value);
      break;
    case PROP_PRESCALER:
      self->prescaler = g_value_get_boolean(value);
      break;
    case PROP_TIMEOUT:
      self->timeout_ms = g_value_get_uint(value);
      break;
    case PROP_FRAMERATE:
      self->fps_n = gst_value_get_fraction_numerator(value);
      self->fps_d = gst_value_get_fraction_denominator(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  GstFramefeedSrc *self = GST_FRAMEFEED_SRC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_DEVICE:
      // g_value_set_string makes its own copy, so the caller's string stays valid after the lock
      // is released and the device changes.
      g_value_set_string(value, self->device);
      break;
    case PROP_PASS_THROUGH:
      g_value_set_boolean(value, self->pass_through);
      break;
    case PROP_PRESCALER:
      g_value_set_boolean(value, self->prescaler);
      break;
    case PROP_TIMEOUT:
      g_value_set_uint(value, self->timeout_ms);
      break;
    case PROP_FRAMERATE:
      gst_value_set_fraction(value, self->fps_n, self->fps_d);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

void finalize(GObject *object) {
  GstFramefeedSrc *self = GST_FRAMEFEED_SRC(object);
  g_free(self->device);
  // The parent's finalize comes last, because the chain ends by freeing the instance itself.
  G_OBJECT_CLASS(gst_framefeed_src_parent_class)->finalize(object);
}

// The settings are checked before anything is opened.
gboolean start(GstBaseSrc *src) {
  GstFramefeedSrc *self = GST_FRAMEFEED_SRC(src);
  // All settings are copied under one hold of the lock, so the checks see a consistent set. The
  // lock is released before them because posting an element error takes the object lock, which is
  // not recursive.
  GST_OBJECT_LOCK(self);
  gchar *device = g_strdup(self->device);
  const gboolean vca_only = self->pass_through || self->prescaler;
  const gint fps_n = self->fps_n, fps_d = self->fps_d;
  GST_OBJECT_UNLOCK(self);

  gboolean ok = TRUE;
  // The checks are chained through else and ok, so a failed start posts one error, for the first
  // rule broken. The device string is freed only after the last message that may print it.
  if (!ffsrc_is_vca(device) && !ffsrc_is_ycbcr(device)) {
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("Unknown camera device %s", device),
                      ("device: camera devices are /dev/vca or /dev/vca_camera_0N (luma; camera "
                       "N 0 to 3) and /dev/ycbcr... (luma and colour)"));
    ok = FALSE;
  } else if (vca_only && !ffsrc_is_vca(device)) {
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                      ("pass-through and prescaler need a /dev/vca device, not %s", device),
                      ("pass-through and prescaler are settings of the VCA channel"));
    ok = FALSE;
  }
  // The framerate property refuses rates below 0/1, and a fraction's
  // denominator is positive; a rate whose interval rounds to 0 ns (above
  // 10^9/1) would state buffers of no duration and a latency of nothing
  // until the library has measured the camera's interval.
  const GstClockTime interval =
      fps_n > 0 ? gst_util_uint64_scale_int(GST_SECOND, fps_d, fps_n) : GST_CLOCK_TIME_NONE;
  // For example, 30/1 gives 33333333 ns and passes, while 2000000000/1 gives 0 and is refused. The
  // variable rate 0/1 gives GST_CLOCK_TIME_NONE, which is not 0, so it passes too.
  if (ok && interval == 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                      ("framerate %d/%d is above 1000000000/1", fps_n, fps_d),
                      ("framerate: its frame interval rounds to 0 ns; frame times and lost "
                       "frames are counted in whole nanoseconds"));
    ok = FALSE;
  }
  g_free(device);
  if (!ok) return FALSE;

  // From here on nothing can fail. The same instance can be started again after a stop, so
  // whatever a run counts or remembers is reset; without this the position query, for one, would
  // go on from the last run's frame count.
  __atomic_store_n(&self->pushed, 0, __ATOMIC_RELAXED);
  self->dropped = 0;
  self->end_now = FALSE;
  self->meta = ldr_frame_meta{};
  self->last_pts = GST_CLOCK_TIME_NONE;
  __atomic_store_n(&self->interval, interval, __ATOMIC_RELAXED);
  g_atomic_int_set(&self->flushing, 0);
  __atomic_store_n(&self->latency, 0, __ATOMIC_RELAXED);
  self->reported_latency = -1;
  self->copy_noted = FALSE;
  return TRUE;
}

gboolean stop(GstBaseSrc *src) {
  ffsrc_close_camera(GST_FRAMEFEED_SRC(src));
  return TRUE;
}

// Ends the wait of create() at once; a later create() waits again.
gboolean unlock(GstBaseSrc *src) {
  GstFramefeedSrc *self = GST_FRAMEFEED_SRC(src);
  GST_OBJECT_LOCK(self);
  // The flag goes up before the wake, so a load that the wake ends finds it already set.
  g_atomic_int_set(&self->flushing, 1);
  // unlock_stop lowers the flag but leaves this count alone, so an unlock leaves a trace even when
  // unlock_stop follows at once.
  g_atomic_int_inc(&self->unlocks);
  // There may be no camera yet. The pointer is tested and used under one hold of the object lock,
  // so code that replaces or drops the camera needs the same lock.
  if (self->camera) ffsrc_camera_wake(self->camera);
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

gboolean unlock_stop(GstBaseSrc *src) {
  g_atomic_int_set(&GST_FRAMEFEED_SRC(src)->flushing, 0);
  return TRUE;
}

// Live: frames are as old as the time from capture to push, and at least one
// frame interval. The element holds no frames of its own: a frame not taken
// in time is gone, and the next load brings a fresh one, so max = min.
// The position in frames (DEFAULT, as video elements count them, and
// BUFFERS: one frame per buffer) is the number of frames pushed;
// the base class answers it in TIME. A live stream has no duration (-1).
gboolean query(GstBaseSrc *src, GstQuery *query) {
  GstFramefeedSrc *self = GST_FRAMEFEED_SRC(src);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_LATENCY: {
      const GstClockTime min = ffsrc_latency(self);
      GST_DEBUG_OBJECT(self, "latency %" GST_TIME_FORMAT, GST_TIME_ARGS(min));
      gst_query_set_latency(query, TRUE, min, min);
      return TRUE;
    }
    case GST_QUERY_POSITION: {
      GstFormat format = GST_FORMAT_UNDEFINED;
      gst_query_parse_position(query, &format, nullptr);
      // Other formats, TIME among them, leave the switch and go to the base class below.
      if (format != GST_FORMAT_DEFAULT && format != GST_FORMAT_BUFFERS) break;
      const auto frames = static_cast<gint64>(__atomic_load_n(&self->pushed, __ATOMIC_RELAXED));
      gst_query_set_position(query, format, frames);
      return TRUE;
    }
    default:
      break;
  }
  return GST_BASE_SRC_CLASS(gst_framefeed_src_parent_class)->query(src, query);
}

}  // namespace

static void gst_framefeed_src_class_init(GstFramefeedSrcClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstBaseSrcClass *base_class = GST_BASE_SRC_CLASS(klass);
  GstPushSrcClass *push_class = GST_PUSH_SRC_CLASS(klass);

  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;

  // GST_PARAM_MUTABLE_READY only tells applications when a change is allowed; settable() is what
  // enforces it.
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                              GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      object_class, PROP_DEVICE,
      g_param_spec_string("device", "Device",
                          "Camera device: /dev/vca (luma of the VCA channel; /dev/vca_camera_0N "
                          "for camera N) or /dev/ycbcr (luma, or 4:2:2 colour)",
                          kDefaultDevice, flags));
  g_object_class_install_property(
      object_class, PROP_PASS_THROUGH,
      g_param_spec_boolean("pass-through", "Pass-through",
                           "VCA only: hand out the driver's buffers without a copy (copies "
                           "once downstream holds several of them)",
                           FALSE, flags));
  g_object_class_install_property(
      object_class, PROP_PRESCALER,
      g_param_spec_boolean("prescaler", "Prescaler",
                           "VCA only: reach sizes between the halvings of the sensor's size "
                           "with the fractional prescaler",
                           FALSE, flags));
  // This property leaves out GST_PARAM_MUTABLE_READY, in step with set_property, which accepts a
  // new timeout while the element runs.
  g_object_class_install_property(
      object_class, PROP_TIMEOUT,
      g_param_spec_uint("timeout", "Timeout",
                        "Milliseconds to wait for a frame before posting an error (0 waits "
                        "without limit)",
                        0, G_MAXINT, kDefaultTimeoutMs,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  // The range up to G_MAXINT/1 still admits rates whose interval is 0 ns, so start has to check
  // for them.
  g_object_class_install_property(
      object_class, PROP_FRAMERATE,
      gst_param_spec_fraction("framerate", "Frame rate",
                              "The camera's frame rate for the caps (the driver reports none); "
                              "0/1 means variable; a rate above 1000000000/1 (an interval "
                              "under 1 ns) is refused when the element starts",
                              0, 1, G_MAXINT, 1, 0, 1, flags));

  gst_element_class_set_static_metadata(element_class, "framefeed camera source", "Source/Video",
                                        "Frames of the camera's VCA and YCbCr "
                                        "channels through libframefeed",
                                        "framefeed developers <framefeed@localhost>");
  // The class has no instance at this point, so ffsrc_get_caps must also work with a null source
  // and a null filter.
  GstCaps *caps = ffsrc_get_caps(nullptr, nullptr);
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  // The pad template holds its own reference to the caps, so the one obtained here is given back.
  gst_caps_unref(caps);

  base_class->start = start;
  base_class->stop = stop;
  base_class->unlock = unlock;
  base_class->unlock_stop = unlock_stop;
  base_class->query = query;
  base_class->get_caps = ffsrc_get_caps;
  base_class->negotiate = ffsrc_negotiate;
  base_class->decide_allocation = ffsrc_decide_allocation;
  push_class->create = ffsrc_create;
}

static void gst_framefeed_src_init(GstFramefeedSrc *self) {
  // The property specs are not construct properties, so GObject does not apply their defaults:
  // these values must match the specs by hand. pass_through and prescaler rely on the instance
  // being zeroed, which is FALSE.
  self->device = g_strdup(kDefaultDevice);
  self->timeout_ms = kDefaultTimeoutMs;
  self->fps_n = 0;
  self->fps_d = 1;
  self->interval = GST_CLOCK_TIME_NONE;
  // A live source produces frames only in PLAYING, and the TIME format makes its segments and
  // buffer times run in nanoseconds.
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

static gboolean plugin_init(GstPlugin *plugin) {
  // The category has to exist before it is handed to ffsrc_reasons_install or used by a log call.
  GST_DEBUG_CATEGORY_INIT(ffsrc_debug, "framefeedsrc", 0, "framefeed camera source");
  ffsrc_reasons_install(ffsrc_debug);
  // With GST_RANK_NONE, automatic element selection passes this source over; a pipeline has to
  // name it.
  return gst_element_register(plugin, "framefeedsrc", GST_RANK_NONE, GST_TYPE_FRAMEFEED_SRC);
}

// GST_PLUGIN_DEFINE expands PACKAGE as the plugin's source name, so it must be defined first.
#define PACKAGE "framefeed"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, framefeed,
                  "Camera frames of the VCA and YCbCr channels through libframefeed", plugin_init,
                  FRAMEFEED_VERSION, "MIT/X11", "framefeed", "https://framefeed.invalid/")
