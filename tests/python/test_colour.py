"""Exact colour: the library's packed converters, reached from numpy arrays."""
import ctypes
import os

import numpy as np
import pytest

import framefeed

PACK_RGB24, PACK_BGR24 = 0, 1


def library_packed(frame, packing):
    """What cspace_ycbcr422_to_packed_u8 gives for the frame's planes."""
    lib = ctypes.CDLL(os.environ["FRAMEFEED_TEST_LIB"])
    w, h = frame.width, frame.height
    out = np.zeros((h, w, 3), np.uint8)
    y, cb, cr = frame.luma, frame.cb, frame.cr
    p = ctypes.c_void_p
    rc = lib.cspace_ycbcr422_to_packed_u8(
        p(out.ctypes.data), 3 * w, packing, p(y.ctypes.data), y.strides[0], p(cb.ctypes.data),
        cb.strides[0], p(cr.ctypes.data), cr.strides[0], w, h)
    assert rc == 0
    return out


@pytest.mark.parametrize("resolution", ["640x480", "1000x560"])
def test_to_bgr_and_to_rgb_are_the_librarys_bytes(camera, resolution):
    camera.accept(1000, 560)
    with framefeed.Loader("/dev/ycbcr", resolution, colour=True) as loader, \
            loader.load(timeout=5) as frame:
        bgr = framefeed.to_bgr(frame)
        assert bgr.shape == (frame.height, frame.width, 3) and bgr.dtype == np.uint8
        assert np.array_equal(bgr, library_packed(frame, PACK_BGR24))
        assert len(np.unique(bgr.reshape(-1, 3), axis=0)) > 8  # the pattern's colours
        rgb = framefeed.to_rgb(frame)
        assert np.array_equal(rgb, library_packed(frame, PACK_RGB24))
        # Into arrays of the caller's: C-contiguous, and rows of a larger image.
        out = np.zeros_like(bgr)
        assert framefeed.to_bgr(frame, out) is out and np.array_equal(out, bgr)
        big = np.zeros((frame.height + 2, frame.width + 7, 3), np.uint8)
        region = big[1:-1, 3:-4]
        assert framefeed.to_bgr(frame, out=region) is region
        assert np.array_equal(region, bgr)
        assert not big[0].any() and not big[:, :3].any() and not big[:, -4:].any()


def refused_outs(h, w):
    return {
        "uint16": np.zeros((h, w, 3), np.uint16),
        "four channels": np.zeros((h, w, 4), np.uint8),
        "another size": np.zeros((h, w + 2, 3), np.uint8),
        "every other column": np.zeros((h, 2 * w, 3), np.uint8)[:, ::2],
        "rows reversed": np.zeros((h, w, 3), np.uint8)[::-1],
        "channels reversed": np.zeros((h, w, 3), np.uint8)[:, :, ::-1],
        "Fortran order": np.zeros((h, w, 3), np.uint8, order="F"),
        "read-only": np.zeros((h, w, 3), np.uint8).view(),
        "a list": [[[0, 0, 0]]],
        "two dimensions": np.zeros((h, 3 * w), np.uint8),
    }


def test_to_bgr_refusals(camera):
    with framefeed.Loader("/dev/ycbcr", "640x480", colour=True) as loader, \
            loader.load(timeout=5) as frame:
        outs = refused_outs(frame.height, frame.width)
        outs["read-only"].flags.writeable = False
        for name, out in outs.items():
            keep = np.array(out, copy=True) if isinstance(out, np.ndarray) else None
            with pytest.raises(ValueError):
                framefeed.to_bgr(frame, out)
            if keep is not None:
                assert np.array_equal(out, keep), f"{name}: written although refused"
    with framefeed.Loader("/dev/vca", "320x240") as loader, loader.load(timeout=5) as luma_only:
        with pytest.raises(ValueError):
            framefeed.to_bgr(luma_only)
    with pytest.raises(ValueError):
        framefeed.to_rgb(frame)  # released
    for name, image in refused_outs(4, 6).items():
        if name not in ("read-only", "another size"):
            with pytest.raises(ValueError):
                framefeed.from_bgr(image)


def rule_rgb_to_ycbcr(rgb):
    """The colour rule from its formulas: tables in double precision, halves
    away from zero, on the differences R - G, B - G, B - Y and R - Y."""
    i = np.arange(256, dtype=np.float64)
    d = 2.0 * i - 255.0

    def rounded(v):
        return (np.sign(v) * np.floor(np.abs(v) + 0.5)).astype(np.int64)

    rg2y, bg2y = rounded(128 + 0.299 * d), rounded(128 + 0.114 * d)
    ry2cr = np.clip(rounded(128 + 0.5 / 0.701 * d), 0, 255)
    by2cb = np.clip(rounded(128 + 0.5 / 0.886 * d), 0, 255)
    r, g, b = (rgb[..., k].astype(np.int64) for k in range(3))

    def idx(v):
        return (v + 256) // 2

    y = np.clip(rg2y[idx(r - g)] + bg2y[idx(b - g)] + g - 256, 0, 255)
    return y, by2cb[idx(b - y)], ry2cr[idx(r - y)]


def test_from_bgr_follows_the_rule():
    rng = np.random.default_rng(7)
    big = rng.integers(0, 256, (40, 70, 3), dtype=np.uint8)
    big[0, :8] = [[0, 0, 0], [255, 255, 255], [255, 0, 0], [0, 255, 0], [0, 0, 255],
                  [128, 128, 128], [1, 254, 1], [254, 1, 254]]
    for bgr in (np.ascontiguousarray(big[:, :33]), big[3:, 5:]):  # odd width; rows of a larger one
        expected = rule_rgb_to_ycbcr(bgr[..., ::-1])
        planes = framefeed.from_bgr(bgr)
        for got, want in zip(planes, expected):
            assert got.shape == bgr.shape[:2] and got.dtype == np.uint8
            assert np.array_equal(got, want)
        rgb_planes = framefeed.from_rgb(np.ascontiguousarray(bgr[..., ::-1]))
        for a, b in zip(planes, rgb_planes):
            assert np.array_equal(a, b)
