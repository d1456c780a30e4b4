"""Arrays on the planes themselves, and who gives the planes back when."""
import gc
import queue
import threading

import numpy as np
import pytest

import framefeed
from conftest import run_python

# (device, resolution, colour): copies, pass-through, colour with padded rows.
CASES = [
    ("/dev/vca", "640x480", False),
    ("/dev/vca", "320x240@", False),
    ("/dev/ycbcr", "640x480", True),
    ("/dev/ycbcr", "1000x560", True),
]


@pytest.mark.parametrize("device,resolution,colour", CASES)
def test_arrays_are_the_planes(camera, device, resolution, colour):
    camera.accept(1000, 560)
    with framefeed.Loader(device, resolution, colour) as loader, loader.load(timeout=5) as frame:
        w, h = frame.width, frame.height
        planes = [(frame.luma, 0, (h, w), frame.stride)]
        if colour:
            pitch = camera.align(w // 2)
            planes += [(frame.cb, 1, (h, w // 2), pitch), (frame.cr, 2, (h, w // 2), pitch)]
        else:
            with pytest.raises(ValueError):
                frame.cb
        for array, index, shape, stride in planes:
            address = array.__array_interface__["data"][0]
            assert address == frame._plane_address(index)
            assert (array.shape, array.strides, array.dtype) == (shape, (stride, 1), np.uint8)
            assert not array.flags.writeable
            with pytest.raises(ValueError):
                array[0, 0] = 1
        if resolution == "1000x560":
            # Rows longer than the samples: the strides say so.
            assert frame.stride > w and planes[1][3] > w // 2
        if frame.pass_through:
            # The driver's own buffer: inside one of its mappings.
            address = planes[0][0].__array_interface__["data"][0]
            assert any(a <= address and address + h * frame.stride <= a + n
                       for a, n in camera.mappings())
        assert frame.luma.__array_interface__["data"][0] == address_of(planes[0][0])


def address_of(array):
    return array.__array_interface__["data"][0]


@pytest.mark.parametrize("resolution", ["640x480", "320x240@"])
def test_arrays_outlive_frame_and_loader(camera, resolution):
    loader = framefeed.Loader("/dev/vca", resolution)
    frame = loader.load(timeout=5)
    luma = frame.luma
    expected = bytes(luma)
    held = camera.outstanding()
    assert frame.release() is False  # the array still holds the planes
    assert frame.released
    with pytest.raises(ValueError):
        frame.luma
    loader.close()
    del frame, loader
    gc.collect()
    # The planes are still there, and so is the device of a pass-through frame.
    assert bytes(luma) == expected
    assert camera.outstanding() == held
    assert camera.counts().open == (1 if resolution.endswith("@") else 0)
    del luma
    gc.collect()
    # The fixture checks that everything went back, once.


def test_frame_release_without_arrays_answers_true(camera):
    with framefeed.Loader("/dev/ycbcr", "640x480", colour=True) as loader:
        frame = loader.load(timeout=5)
        arrays = [frame.luma, frame.cb, frame.cr]
        del arrays
        assert frame.release() is True
        assert frame.release() is True  # again: nothing more to give back
        with loader.load(timeout=5) as frame2:
            pass
        assert frame2.released and frame2.width == 640


@pytest.mark.parametrize("resolution,colour", [("320x240@", False), ("640x480", True)])
def test_arrays_dropped_on_other_threads(camera, resolution, colour):
    device = "/dev/ycbcr" if colour else "/dev/vca"
    work = queue.Queue()

    def drop():
        while (item := work.get()) is not None:
            assert int(item[0][0, 0]) >= 0
            del item

    threads = [threading.Thread(target=drop) for _ in range(3)]
    for t in threads:
        t.start()
    with framefeed.Loader(device, resolution, colour) as loader:
        for _ in range(60):
            with loader.load(timeout=5) as frame:
                work.put([frame.luma] + ([frame.cb, frame.cr] if colour else []))
    for _ in threads:
        work.put(None)
    for t in threads:
        t.join()


LIBRARY_GONE = r"""
import gc, sys
import framefeed
kept = []
for resolution in ("640x480", "320x240@"):
    loader = framefeed.Loader("/dev/vca", resolution)
    with loader.load(timeout=5) as frame:
        kept.append(frame.luma)
    loader.close()
del loader, frame
# The module goes as far as Python lets it; the arrays stay readable.
del framefeed
sys.modules.pop("framefeed", None)
sys.modules.pop("framefeed._framefeed", None)
gc.collect()
print(sum(int(a.sum()) >= 0 for a in kept))
if sys.argv[1] == "drop":
    kept.clear()
    gc.collect()
# "keep": the arrays are still alive while the interpreter ends.
"""


@pytest.mark.parametrize("ending", ["drop", "keep"])
def test_arrays_outlive_the_module(camera, ending):
    done = run_python(LIBRARY_GONE, ending)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "2"
    assert done.stderr == ""
