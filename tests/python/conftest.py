"""The Python package's tests run in front of the virtual camera (libvcam.so
preloaded by CTest), and reach its controls and the raster-memory stand-in's
count through ctypes:

  FRAMEFEED_TEST_QPIX   path of libqpix (qpix_debug_outstanding, qpix_align)
  FRAMEFEED_TEST_LIB    path of libframefeed (the converters, for comparisons)
"""
import ctypes
import gc
import os
import subprocess
import sys

import pytest

VCAM_ALL_DEVICES = -1
VCAM_ENCODER = 4
VCAM_EV_MMAP = 4


class VcamEvent(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int),
        ("fd", ctypes.c_int),
        ("path", ctypes.c_char * 64),
        ("request", ctypes.c_ulong),
        ("arg", ctypes.c_uint32),
        ("record_size", ctypes.c_uint32),
        ("record", ctypes.c_ubyte * 640),
        ("length", ctypes.c_uint64),
        ("offset", ctypes.c_int64),
        ("addr", ctypes.c_size_t),
        ("result", ctypes.c_long),
        ("error", ctypes.c_int),
        ("leftover", ctypes.c_int),
    ]


class VcamCounts(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in (
        "open", "mappings", "vca_buffers", "streams", "vmem_buffers", "encode_requests",
        "released_by_close")]


class Camera:
    """The virtual camera's controls, and the counts that show what is held."""

    def __init__(self):
        self.vcam = ctypes.CDLL(None)  # preloaded: its symbols are global
        if not hasattr(self.vcam, "vcam_reset"):
            pytest.fail("the virtual camera is not preloaded (LD_PRELOAD=libvcam.so)")
        self.vcam.vcam_set_rate.argtypes = [ctypes.c_double]
        self.vcam.vcam_set_device_rate.argtypes = [ctypes.c_int, ctypes.c_double]
        self.vcam.vcam_set_scene_bytes.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        self.vcam.vcam_event_count.restype = ctypes.c_size_t
        self.vcam.vcam_event_get.argtypes = [ctypes.c_size_t, ctypes.POINTER(VcamEvent)]
        self.vcam.vcam_set_skip.argtypes = [ctypes.c_int, ctypes.c_char_p]
        self.qpix = ctypes.CDLL(os.environ["FRAMEFEED_TEST_QPIX"])

    def reset(self, rate=0):
        self.vcam.vcam_reset()
        self.vcam.vcam_set_rate(rate)

    def rate(self, fps):
        self.vcam.vcam_set_rate(fps)

    def stall(self, device=VCAM_ALL_DEVICES, frames=0):
        self.vcam.vcam_stall(device, frames)

    def resume(self, device=VCAM_ALL_DEVICES):
        self.vcam.vcam_resume(device)

    def accept(self, width, height):
        self.vcam.vcam_ycbcr_accept(width, height, width, height)

    def counts(self):
        c = VcamCounts()
        self.vcam.vcam_get_counts(ctypes.byref(c))
        return c

    def outstanding(self):
        """Raster buffers (copied planes) handed out and not given back."""
        return self.qpix.qpix_debug_outstanding()

    def align(self, n):
        return self.qpix.qpix_align(n)

    def mappings(self):
        """(address, length) of every device mapping logged since the reset."""
        out = []
        for i in range(self.vcam.vcam_event_count()):
            e = VcamEvent()
            if self.vcam.vcam_event_get(i, ctypes.byref(e)) == 0 and e.kind == VCAM_EV_MMAP:
                out.append((e.addr, e.length))
        return out


@pytest.fixture
def camera(capfd):
    """The camera at full speed; afterwards every plane is back, nothing is
    left registered or open, and the library logged no error (a plane
    released twice would be one)."""
    cam = Camera()
    cam.reset()
    gc.collect()
    before = cam.outstanding()
    yield cam
    gc.collect()
    cam.resume()
    assert cam.outstanding() == before, "raster buffers not given back"
    counts = cam.counts()
    assert (counts.open, counts.vca_buffers, counts.streams) == (0, 0, 0), "device still held"
    err = capfd.readouterr().err
    assert "[error]" not in err, err


def run_python(code, *args, env=None, timeout=60, **kwargs):
    """Runs code in a new interpreter of this one's kind and environment."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([sys.executable, "-c", code, *args], env=full_env, timeout=timeout,
                          capture_output=True, text=True, **kwargs)
