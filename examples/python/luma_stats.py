#!/usr/bin/env python3
"""Luma statistics with numpy, straight on the frames' planes (no copies).

    luma_stats.py [DEVICE [RESOLUTION [FRAMES]]]     defaults: /dev/vca 640x480 30

One line per frame: index, size, mean, standard deviation, darkest and
brightest sample, the share of clipped samples (0 or 255), and the interval
since the previous frame; then a summary of the run. On a PC run it in front
of the virtual camera: LD_PRELOAD=libvcam.so python3 luma_stats.py
"""
import sys

import numpy as np

import framefeed


def main(argv):
    device = argv[1] if len(argv) > 1 else "/dev/vca"
    resolution = argv[2] if len(argv) > 2 else "640x480"
    frames = int(argv[3]) if len(argv) > 3 else 30
    means = []
    previous = None
    try:
        with framefeed.Loader(device, resolution) as loader:
            for i in range(frames):
                with loader.load(timeout=5) as frame:
                    y = frame.luma  # (height, width) on the plane; rows frame.stride apart
                    mean, std = float(y.mean()), float(y.std())
                    clipped = np.count_nonzero((y == 0) | (y == 255)) / y.size
                    interval = "" if previous is None else \
                        f", +{(frame.timestamp_ns - previous) / 1e6:.1f} ms"
                    previous = frame.timestamp_ns
                    print(f"frame {i} {frame.width}x{frame.height}: mean {mean:.1f} std {std:.1f} "
                          f"min {int(y.min())} max {int(y.max())} clipped {100 * clipped:.1f} %"
                          f"{interval}")
                    means.append(mean)
    except framefeed.Error as e:
        sys.exit(f"luma_stats: {e.strerror}")
    except KeyboardInterrupt:
        sys.exit("luma_stats: interrupted")
    print(f"{len(means)} frames: mean luma {np.mean(means):.1f}, "
          f"from {min(means):.1f} to {max(means):.1f}")


if __name__ == "__main__":
    main(sys.argv)
