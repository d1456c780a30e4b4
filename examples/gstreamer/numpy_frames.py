#!/usr/bin/python3
"""Pulls frames of framefeedsrc from an appsink into numpy arrays.

Each plane becomes a 2-D uint8 array that reads the buffer with the plane's
own offset and stride (from the buffer's GstVideoMeta, or the caps' layout),
so padded rows are never taken for pixels.

    numpy_frames.py [FRAMES] [PIPELINE]
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstApp, GstVideo  # noqa: E402,F401
import numpy as np  # noqa: E402

FRAMES = int(sys.argv[1]) if len(sys.argv) > 1 else 10
PIPELINE = sys.argv[2] if len(sys.argv) > 2 else (
    "framefeedsrc device=/dev/ycbcr ! video/x-raw,format=Y42B,width=640,height=480 "
    "! appsink name=sink")


def planes(sample):
    """The planes of a sample as numpy arrays (views of a copy of the buffer)."""
    info = GstVideo.VideoInfo.new_from_caps(sample.get_caps())
    buffer = sample.get_buffer()
    meta = GstVideo.buffer_get_video_meta(buffer)
    offsets = meta.offset if meta else info.offset
    strides = meta.stride if meta else info.stride
    ok, mapping = buffer.map(Gst.MapFlags.READ)
    if not ok:
        raise RuntimeError("cannot map the buffer")
    try:
        data = np.frombuffer(bytes(mapping.data), dtype=np.uint8)
    finally:
        buffer.unmap(mapping)
    result = []
    for p in range(info.finfo.n_planes):
        # Subsampled planes round up, as GStreamer's GST_VIDEO_SUB_SCALE does.
        width = -((-info.width) >> info.finfo.w_sub[p])
        height = -((-info.height) >> info.finfo.h_sub[p])
        rows = np.lib.stride_tricks.as_strided(
            data[offsets[p]:], shape=(height, width), strides=(strides[p], 1), writeable=False)
        result.append(rows)
    return info, result


def main():
    Gst.init(None)
    pipeline = Gst.parse_launch(PIPELINE)
    sink = pipeline.get_by_name("sink")
    pipeline.set_state(Gst.State.PLAYING)
    try:
        for n in range(FRAMES):
            sample = sink.try_pull_sample(3 * Gst.SECOND)
            if sample is None:
                error = pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR)
                why = ": %s (%s)" % error.parse_error() if error else ""
                print("numpy_frames: no frame %d%s" % (n, why), file=sys.stderr)
                return 1
            info, arrays = planes(sample)
            shapes = " ".join("%dx%d" % (a.shape[1], a.shape[0]) for a in arrays)
            means = " ".join("%.1f" % a.mean() for a in arrays)
            print("frame %d %s planes %s mean %s pts %d" % (
                n, info.finfo.name, shapes, means, sample.get_buffer().pts))
    finally:
        pipeline.set_state(Gst.State.NULL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
