#!/usr/bin/env python3
"""Two cameras in one asyncio event loop, through Loader.fileno().

    two_cameras.py [FRAMES [WORK_MS]]        defaults: 30 frames per camera, 0 ms

Each camera is a task. It arms its loader (Loader.arm(): the driver's next
request, without waiting), waits until the loader's descriptor is readable
(loop.add_reader), takes that one frame with load(timeout=0), works on it,
and arms the next: one frame per readiness. The work on a frame (WORK_MS of
blocking work stands in for real processing) runs in the loop's thread pool,
so the loop itself stays free for the other camera, its timers and
everything else, however slow the work is. When the work is slower than the
camera, the frames in between are not queued but left: the request made
after the work brings the camera's next frame.
A ticker every 10 ms counts how often it ran and the longest it was kept
waiting.

Output: one line per frame ("camera NAME frame N: mean luma M"), then a
summary per camera and the ticker's figures.
"""
import asyncio
import sys
import time

import framefeed


async def readable(fd):
    loop = asyncio.get_running_loop()
    ready = loop.create_future()
    loop.add_reader(fd, lambda: ready.done() or ready.set_result(None))
    try:
        await ready
    finally:
        loop.remove_reader(fd)


async def next_frame(loader):
    """The frame of the armed request, once the descriptor says it is there."""
    while True:
        await readable(loader.fileno())
        try:
            return loader.load(timeout=0)
        except framefeed.FrameTimeout:
            pass  # not there yet: still armed


def work(frame, work_s):
    mean = frame.luma.mean()  # numpy on the plane itself, in a pool thread
    if work_s:
        time.sleep(work_s)  # blocking work, slower than the camera
    return mean


async def camera(name, loader, frames, work_s):
    loop = asyncio.get_running_loop()
    loader.arm()  # the first frame
    for index in range(frames):
        with await next_frame(loader) as frame:
            mean = await loop.run_in_executor(None, work, frame, work_s)
        print(f"camera {name} frame {index}: mean luma {mean:.1f}")
        loader.arm()  # the next frame, once the work is done
    return frames


async def ticker(stop, figures):
    while not stop.is_set():
        start = time.monotonic()
        await asyncio.sleep(0.01)
        figures["ticks"] += 1
        figures["longest"] = max(figures["longest"], time.monotonic() - start - 0.01)


async def main(frames, work_s):
    with framefeed.Loader("/dev/vca", "320x240") as vca, \
            framefeed.Loader("/dev/ycbcr", "640x480", colour=True) as ycbcr:
        stop, figures = asyncio.Event(), {"ticks": 0, "longest": 0.0}
        tick = asyncio.create_task(ticker(stop, figures))
        start = time.monotonic()
        counts = await asyncio.gather(camera("vca", vca, frames, work_s),
                                      camera("ycbcr", ycbcr, frames, work_s))
        took = time.monotonic() - start
        stop.set()
        await tick
    for name, count in zip(("vca", "ycbcr"), counts):
        print(f"{name}: {count} frames in {took:.2f} s")
    print(f"ticker: {figures['ticks']} ticks, longest wait {1000 * figures['longest']:.0f} ms")


if __name__ == "__main__":
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    work_ms = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0
    try:
        asyncio.run(main(n, work_ms / 1000))
    except framefeed.Error as e:
        sys.exit(f"two_cameras: {e.strerror}")
    except KeyboardInterrupt:
        sys.exit("two_cameras: interrupted")
