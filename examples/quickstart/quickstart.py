import framefeed

try:
    with framefeed.Loader("/dev/vca", "320x240") as loader:
        for i in range(10):
            with loader.load(timeout=2) as frame:  # FrameTimeout after 2 s without a frame
                y = frame.luma  # the plane itself as a numpy array: (height, width), read-only
                print(f"frame {i}: {frame.timestamp_ns} ns, mean luma {y.mean():.1f}", flush=True)
except KeyboardInterrupt:  # Ctrl-C ends a waiting load at once; the with blocks clean up
    raise SystemExit("interrupted")
