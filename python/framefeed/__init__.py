"""framefeed: camera frames for computer-vision applications, as numpy arrays
on the frames themselves.

    import framefeed

    with framefeed.Loader("/dev/vca", "320x240") as loader:
        for _ in range(10):
            with loader.load(timeout=2) as frame:
                y = frame.luma                     # the luma plane itself, read-only
                print(frame.timestamp_ns, y.mean())

A Loader waits for frames of one device (/dev/vca: luma; /dev/ycbcr: 4:2:2
YCbCr, colour=True for the chroma planes). Every Frame's luma, cb and cr are
numpy arrays on the library's planes, not copies: shape (height, width),
strides[0] the plane's row stride, read-only. An array keeps its frame alive:
the planes go back to the library when the frame is released (release(), the
end of its with block, or its last reference) and no array on them is left,
in any order, on any thread, also after the loader is closed.

Loads wait at most timeout seconds (None: without limit) and raise
FrameTimeout (a TimeoutError) when none came, Woken when Loader.wake() ended
the wait (from any thread), KeyboardInterrupt on Ctrl-C (within 0.1 s), and
Error (an OSError with the errno and the library's reason) for failures. The
loader stays usable after each of them: the next load gets the next frame.

Several cameras: load_any(loaders, timeout) waits for any of them;
Loader.fileno() is a descriptor for selectors and asyncio (loop.add_reader).
Loader.arm() requests the next frame without waiting; on each readiness take
one frame with load(timeout=0), work on it and arm() the next (see
examples/python/two_cameras.py, a loop that stays responsive when the work
per frame is slower than the cameras).

Colour: to_bgr(frame, out=None) and to_rgb give (height, width, 3) uint8
arrays through the library's exact converters (filling out when given);
from_bgr(image) and from_rgb go back to three full-size planes (y, cb, cr).

numpy is imported when the first array is made; the module itself needs none
and works with numpy 1.x and 2.x.
"""

try:
    from . import _framefeed  # noqa: F401
except ImportError as _missing:
    # A copy of an install outside the system's library folders (its wheel in
    # a virtual environment) loads the library where that install put it.
    try:
        from ._location import LIBDIR as _libdir
    except ImportError:
        raise _missing from None
    import ctypes as _ctypes
    import os as _os

    _ctypes.CDLL(_os.path.join(_libdir, "libframefeed.so.0"), mode=_ctypes.RTLD_GLOBAL)
    del _ctypes, _os, _libdir, _missing

from ._framefeed import (  # noqa: F401,E402
    Error,
    Frame,
    FrameTimeout,
    Loader,
    Woken,
    from_bgr,
    from_rgb,
    load_any,
    to_bgr,
    to_rgb,
)

__all__ = [
    "Error",
    "Frame",
    "FrameTimeout",
    "Loader",
    "Woken",
    "from_bgr",
    "from_rgb",
    "load_any",
    "to_bgr",
    "to_rgb",
]

for _name in __all__:
    _object = globals()[_name]
    try:
        _object.__module__ = "framefeed"
    except (AttributeError, TypeError):
        pass
del _name, _object
