// framefeedsrc's frames: loading them, turning them into buffers (zero copy
// or a copy), and their times.
#pragma once

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

#include <framefeed/loader.h>

#include "ffsrc_camera.h"
#include "ffsrc_state.h"

// GstPushSrc's create: the first frame of negotiation, else a fresh load.
GstFlowReturn ffsrc_create(GstPushSrc *src, GstBuffer **out);

// The latency to answer: the measured capture-to-push time, and at least one
// frame interval when that is known.
GstClockTime ffsrc_latency(GstFramefeedSrc *self);

// Loads one frame with the element's timeout, retrying wakes that were not
// meant for this load. GST_FLOW_OK with a frame; FLUSHING when unlocked;
// ERROR after posting the error.
GstFlowReturn ffsrc_load(GstFramefeedSrc *self, FfsrcCamera *camera, ldr_image *image,
                         gint unlocks);
