#!/usr/bin/env python3
"""A Python loop against the camera's pace: 1920x1080 colour frames for
SECONDS, each frame's three planes taken as numpy arrays (the luma sampled
with numpy), then released, after one frame that starts the camera. Reports the frames, their rate, the capture
intervals and the frames missed, as the library counts them (the loader's
stats()) and from the intervals: one longer than 1.5 camera periods counts
each period beyond the first as missed.

    LD_PRELOAD=build/native/vcam/libvcam.so VCAM_RATE=30 \\
      PYTHONPATH=build/native/python/package python3 bench/python_pace.py [SECONDS [RATE]]

RATE (default 30) is the camera's frame rate, the period the intervals are
compared with.
"""
import sys
import time

import numpy  # noqa: F401  (imported once before the loop, not by its first array)

import framefeed


def main(argv):
    seconds = float(argv[1]) if len(argv) > 1 else 60.0
    rate = float(argv[2]) if len(argv) > 2 else 30.0
    period_ns = 1e9 / rate
    stamps = []
    longest = 0.0  # the loop's own time between two loads
    with framefeed.Loader("/dev/ycbcr", "1920x1080", colour=True) as loader:
        loader.load(timeout=2).release()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            frame = loader.load(timeout=2)
            begun = time.monotonic()
            with frame:
                y, cb, cr = frame.luma, frame.cb, frame.cr
                y[::16, ::16].mean()
                stamps.append(frame.timestamp_ns)
                del y, cb, cr
            longest = max(longest, time.monotonic() - begun)
        stats = loader.stats()
    intervals = [b - a for a, b in zip(stamps, stamps[1:])]
    missed = sum(max(0, round(i / period_ns) - 1) for i in intervals if i > 1.5 * period_ns)
    span = (stamps[-1] - stamps[0]) / 1e9
    print(f"{len(stamps)} frames in {span:.3f} s: {(len(stamps) - 1) / span:.2f} frames/s, "
          f"{stats['missed']} missed ({missed} from the intervals); intervals "
          f"{min(intervals) / 1e6:.2f} to {max(intervals) / 1e6:.2f} ms; the loop's work "
          f"between loads at most {1000 * longest:.2f} ms")
    return 0 if missed == 0 and stats["missed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
