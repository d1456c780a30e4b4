"""FRAMES loads of 1920x1080 colour frames through the Python package, each
frame's three planes taken as arrays and the frame released, on the virtual
camera delivering each frame at once from one still scene: the Python side
of bench/python_arm_count.sh.

    python_load_count.py FRAMES
"""
import ctypes
import sys

import framefeed

frames = int(sys.argv[1]) if len(sys.argv) > 1 else 1
vcam = ctypes.CDLL(None)
vcam.vcam_set_rate.argtypes = [ctypes.c_double]
vcam.vcam_set_rate(0)
grey = ctypes.create_string_buffer(b"\x80" * (1920 * 1080 * 2), 1920 * 1080 * 2)
vcam.vcam_set_scene_bytes(grey, ctypes.c_size_t(len(grey)))
with framefeed.Loader("/dev/ycbcr", "1920x1080", colour=True) as loader:
    for _ in range(frames):
        with loader.load(timeout=1) as frame:
            frame.luma, frame.cb, frame.cr
print(frames, "frames")
