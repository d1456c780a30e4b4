// framefeedsrc's negotiation: the caps of each device, opening the camera at
// the size downstream asks for, the caps of the size it delivers, and how
// its frames reach downstream (zero copy or a copy).
#pragma once

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include "ffsrc_state.h"

// GstBaseSrc's get_caps: the caps of the opened camera, else those of the
// device with the framerate property; with a null src, those of every device
// (the pad template).
GstCaps *ffsrc_get_caps(GstBaseSrc *src, GstCaps *filter);

// GstBaseSrc's negotiate: keeps the opened camera while downstream takes its
// caps; else opens it at the size downstream asks for and loads the first
// frame, whose size the caps then state.
gboolean ffsrc_negotiate(GstBaseSrc *src);

// GstBaseSrc's decide_allocation: zero copy when downstream reads
// GstVideoMeta or the frame's layout is the default one.
gboolean ffsrc_decide_allocation(GstBaseSrc *src, GstQuery *query);

// Gives back the first frame if it was not pushed, and drops the element's
// hold on the camera and its caps.
void ffsrc_close_camera(GstFramefeedSrc *self);
