/*
 * Works out where the planes of a loaded image lie and brings them into the shape of a video
 * buffer. The layout computed from the image is the common ground: it is compared with the default
 * one, written into the meta of a zero-copy buffer, or used as the source strides of a copy or
 * conversion. The format table decides which of copy and conversion applies.
 */
#include "ffsrc_formats.h"

#include <qpix.h>

#include <cstring>

#include <framefeed/cspace.h>

namespace {

// The order here becomes the order of the caps structures. The packing is read for packed formats
// only, so the 0 of the others has no effect.
constexpr FfsrcFormat kFormats[] = {
    {GST_VIDEO_FORMAT_Y42B, TRUE, FALSE, 0},
    {GST_VIDEO_FORMAT_BGR, TRUE, TRUE, CSPACE_PACK_BGR24},
    {GST_VIDEO_FORMAT_RGB, TRUE, TRUE, CSPACE_PACK_RGB24},
    {GST_VIDEO_FORMAT_BGRx, TRUE, TRUE, CSPACE_PACK_BGRX32},
    {GST_VIDEO_FORMAT_RGBx, TRUE, TRUE, CSPACE_PACK_RGBX32},
    {GST_VIDEO_FORMAT_GRAY8, FALSE, FALSE, 0},
};

}  // namespace

std::span<const FfsrcFormat> ffsrc_formats() { return kFormats; }

// The result points into the static table and needs no freeing; null for a format outside it.
const FfsrcFormat *ffsrc_format_find(GstVideoFormat format) {
  for (const FfsrcFormat &f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

FfsrcLayout ffsrc_frame_layout(const ldr_image *image) {
  FfsrcLayout layout{};
  const gsize rows = static_cast<gsize>(image->height);
  // The second plane's pointer tells a colour frame from a luma one.
  layout.planes = image->data[1] ? 3 : 1;
  layout.stride[0] = image->stride;
  layout.size[0] = static_cast<gsize>(image->stride) * rows;
  if (layout.planes == 3) {
    // The raster-memory library's pitch: the loaded image does not record it.
    const gint pitch = qpix_align(image->width / 2);
    for (int i = 1; i < 3; i++) {
      layout.stride[i] = pitch;
      layout.size[i] = static_cast<gsize>(pitch) * rows;
      // Offsets run through the buffer as if its memories were one block. With a luma stride of
      // 640, 480 rows and a chroma pitch of 320, the planes start at 0, 307200 and 460800.
      layout.offset[i] = layout.offset[i - 1] + layout.size[i - 1];
    }
  }
  return layout;
}

gboolean ffsrc_layout_is_default(const GstVideoInfo *info, const ldr_image *image) {
  const FfsrcLayout layout = ffsrc_frame_layout(image);
  // A packed format stops here when loaded with chroma: one plane in info against three in the
  // image.
  if (static_cast<int>(GST_VIDEO_INFO_N_PLANES(info)) != layout.planes) return FALSE;
  for (int i = 0; i < layout.planes; i++) {
    // Padding decides this: GRAY8 at width 642 has a default stride of 644, so a frame loaded at a
    // stride of 656 does not match.
    if (GST_VIDEO_INFO_PLANE_STRIDE(info, i) != layout.stride[i] ||
        GST_VIDEO_INFO_PLANE_OFFSET(info, i) != layout.offset[i])
      return FALSE;
  }
  return TRUE;
}

void ffsrc_add_video_meta(GstBuffer *buffer, const GstVideoInfo *info, const FfsrcLayout &layout) {
  gsize offset[GST_VIDEO_MAX_PLANES] = {};
  gint stride[GST_VIDEO_MAX_PLANES] = {};
  for (int i = 0; i < layout.planes; i++) {
    offset[i] = layout.offset[i];
    stride[i] = layout.stride[i];
  }
  gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(info),
                                 GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info),
                                 layout.planes, offset, stride);
}

GstBuffer *ffsrc_copy_frame(const GstVideoInfo *info, const FfsrcFormat &format,
                            const ldr_image *image) {
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(info), nullptr);
  if (!buffer) return nullptr;
  GstVideoFrame frame;
  // The new buffer carries no meta yet, so it is mapped with the strides and offsets of info.
  if (!gst_video_frame_map(&frame, info, buffer, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    return nullptr;
  }
  const FfsrcLayout layout = ffsrc_frame_layout(image);
  gboolean ok = TRUE;
  if (format.packed) {
    // The converter reports success as 0.
    ok = cspace_ycbcr422_to_packed_u8(static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                      GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), format.packing,
                                      image->data[0], layout.stride[0], image->data[1],
                                      layout.stride[1], image->data[2], layout.stride[2],
                                      image->width, image->height) == 0;
  } else {
    for (int p = 0; p < layout.planes; p++) {
      auto *dst = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
      const gint dst_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
      // A width in samples serves as a byte count because the planar formats here hold one 8-bit
      // component per plane. For Y42B at 640x480 that is 640, 320 and 320 bytes, over 480 rows
      // each; the padding is not copied.
      const gsize row = static_cast<gsize>(GST_VIDEO_FRAME_COMP_WIDTH(&frame, p));
      const uint8_t *src = image->data[p];
      for (int r = 0; r < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p); r++)
        std::memcpy(dst + static_cast<gsize>(r) * dst_stride,
                    src + static_cast<gsize>(r) * layout.stride[p], row);
    }
  }
  // Unmapped on success and failure alike, before the buffer is returned or dropped.
  gst_video_frame_unmap(&frame);
  if (!ok) {
    gst_buffer_unref(buffer);
    return nullptr;
  }
  return buffer;
}
