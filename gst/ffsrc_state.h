// framefeedsrc, a live source of the camera's frames (GstPushSrc, TIME): its
// type, its debug category and its state, which the element's files share
// (ffsrc.cpp the element, ffsrc_caps.cpp negotiation, ffsrc_frames.cpp
// frames).
#pragma once

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <framefeed/loader.h>

#include "ffsrc_camera.h"

G_BEGIN_DECLS

#define GST_TYPE_FRAMEFEED_SRC (gst_framefeed_src_get_type())
G_DECLARE_FINAL_TYPE(GstFramefeedSrc, gst_framefeed_src, GST, FRAMEFEED_SRC, GstPushSrc)

G_END_DECLS

GST_DEBUG_CATEGORY_EXTERN(ffsrc_debug);

struct _GstFramefeedSrc {
  GstPushSrc parent;

  // Properties, under the object lock.
  gchar *device;
  gboolean pass_through;
  gboolean prescaler;
  guint timeout_ms;
  gint fps_n, fps_d;

  // The opened camera and what it delivers. camera is set and cleared under
  // the object lock, which unlock() takes to wake it.
  FfsrcCamera *camera;
  GstCaps *camera_caps;  // fixed caps of the delivered frames, or null
  GstVideoInfo info;     // the negotiated layout
  gboolean zero_copy;    // downstream reads GstVideoMeta, or the layout is the default one
  ldr_image first;       // the frame that settled the size, pushed first
  gboolean has_first;
  gboolean end_now;  // an EOS ended the first load: create() ends the stream

  // Stopping: unlock() sets flushing and counts; create() tells a wake
  // meant for it from one left over from before it began.
  gint flushing;
  gint unlocks;

  // Time and counting, in the streaming thread.
  ldr_frame_meta meta;      // of the frame loaded last: OFFSET is its sequence number
  guint64 pushed;           // frames pushed; read by the position query (atomic access)
  guint64 dropped;          // frames the library estimated as lost in gaps
  GstClockTime last_pts;    // PTS of the last frame
  GstClockTime interval;    // estimated frame interval, or NONE
  gint64 latency;           // measured capture-to-push time, ns (atomic access)
  gint64 reported_latency;  // what the last latency message was posted for; -1 before
  gboolean copy_noted;      // the pass-through copy was reported
};
