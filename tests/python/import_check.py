"""The package as an interpreter finds it: imports, loads frames of both
devices and converts one, with numpy's arrays on the planes. Needs neither
pytest nor the build machine's Python (the cross build runs it under the
emulator with the target's)."""
import sys

import numpy as np

import framefeed

with framefeed.Loader("/dev/vca", "320x240") as vca:
    for _ in range(3):
        with vca.load(timeout=30) as frame:
            luma = frame.luma
            assert luma.shape == (frame.height, frame.width) and luma.strides[0] == frame.stride
            assert luma.__array_interface__["data"][0] == frame._plane_address(0)
with framefeed.Loader("/dev/ycbcr", "640x480", colour=True) as ycbcr:
    with ycbcr.load(timeout=30) as frame:
        bgr = framefeed.to_bgr(frame)
        y, cb, cr = framefeed.from_bgr(bgr)
        assert bgr.shape == (480, 640, 3) and frame.cb.shape == (480, 320)
        assert np.abs(y.astype(int) - frame.luma).max() <= 2
print(f"framefeed on Python {sys.version_info.major}.{sys.version_info.minor}, "
      f"numpy {np.__version__}: frames loaded and converted")
