// framefeedsrc: the formats the camera delivers and the layout of its frames
// in a buffer.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <span>

#include <framefeed/loader.h>

struct FfsrcFormat {
  GstVideoFormat format;
  gboolean colour;  // loaded with chroma planes (/dev/ycbcr only)
  gboolean packed;  // converted from the planes into packed RGB-like pixels
  int packing;      // the converter's packing of a packed format
};

// In caps order: the colour formats of /dev/ycbcr, then GRAY8.
std::span<const FfsrcFormat> ffsrc_formats();
const FfsrcFormat *ffsrc_format_find(GstVideoFormat format);

// The planes of a loaded frame as the memories of one buffer: luma at the
// loaded stride, chroma (Y42B) at the raster-memory library's pitch of
// width / 2.
struct FfsrcLayout {
  int planes;
  gint stride[3];
  gsize offset[3];
  gsize size[3];
};
FfsrcLayout ffsrc_frame_layout(const ldr_image *image);

// The frame's layout is the one GstVideoInfo gives by default, so downstream
// that reads no GstVideoMeta reads it right.
gboolean ffsrc_layout_is_default(const GstVideoInfo *info, const ldr_image *image);

// A GstVideoMeta with the frame's real strides and offsets.
void ffsrc_add_video_meta(GstBuffer *buffer, const GstVideoInfo *info, const FfsrcLayout &layout);

// The frame copied (or, for a packed format, converted) into a new buffer of
// info's default layout; null when it cannot be allocated or converted.
GstBuffer *ffsrc_copy_frame(const GstVideoInfo *info, const FfsrcFormat &format,
                            const ldr_image *image);
