#!/usr/bin/env python3
"""Motion detection with OpenCV's Python module on framefeed's frames: the
difference of consecutive luma frames, thresholded and closed, gives the
moving regions; their contours' bounding boxes are printed, one line per
frame, and drawn on a few frames written as PNG images. OpenCV reads the
planes in place (numpy arrays on them); the colour pictures come from
framefeed's exact conversion.

    motion.py [DEVICE [RESOLUTION [FRAMES [FOLDER]]]]
    defaults: /dev/ycbcr 640x480 12 .

Output: "frame N TIME boxes K: X,Y,W,H ...", TIME the capture time in UTC.
Images: FOLDER/motion-N.png for the second, the middle and the last frame.
"""
import datetime
import os
import sys

import cv2
import numpy as np

import framefeed

THRESHOLD = 16  # luma steps below this are noise; the pattern's edges are far above
MIN_AREA = 16   # smaller regions are ignored


def utc_text(ns):
    t = datetime.datetime.fromtimestamp(ns // 1_000_000_000, datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S") + f".{ns % 1_000_000_000 // 1000:06d}Z"


def moving_regions(previous, current):
    diff = cv2.absdiff(previous, current)
    _, mask = cv2.threshold(diff, THRESHOLD, 255, cv2.THRESH_BINARY)
    # An object of one colour changes only along its edges: a closing, wide
    # rather than tall, joins the leading and trailing edges of one object
    # into one region. It runs on a margin of nothing, so that it does not
    # fill up to the image's border.
    rw, rh = max(3, current.shape[1] // 8) | 1, 9
    padded = cv2.copyMakeBorder(mask, rh, rh, rw, rw, cv2.BORDER_CONSTANT, value=0)
    padded = cv2.morphologyEx(padded, cv2.MORPH_CLOSE,
                              cv2.getStructuringElement(cv2.MORPH_RECT, (rw, rh)))
    mask = np.ascontiguousarray(padded[rh:rh + mask.shape[0], rw:rw + mask.shape[1]])
    contours, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    boxes = [cv2.boundingRect(c) for c in contours]
    boxes = [b for b in boxes if b[2] * b[3] >= MIN_AREA]
    return sorted(boxes, key=lambda b: b[2] * b[3], reverse=True)


def main(argv):
    device = argv[1] if len(argv) > 1 else "/dev/ycbcr"
    resolution = argv[2] if len(argv) > 2 else "640x480"
    frames = int(argv[3]) if len(argv) > 3 else 12
    folder = argv[4] if len(argv) > 4 else "."
    colour = device.startswith("/dev/ycbcr")
    if frames < 2:
        sys.exit("motion: needs at least 2 frames")
    pictured = {1, frames // 2, frames - 1}
    previous = None  # the previous frame's luma: keeps that frame until replaced
    try:
        with framefeed.Loader(device, resolution, colour) as loader:
            for i in range(frames):
                with loader.load(timeout=5) as frame:
                    gray = frame.luma
                    boxes = moving_regions(previous, gray) if previous is not None else []
                    print(f"frame {i} {utc_text(frame.timestamp_ns)} boxes {len(boxes)}:"
                          + "".join(f" {x},{y},{w},{h}" for x, y, w, h in boxes))
                    if i in pictured:
                        picture = framefeed.to_bgr(frame) if colour else \
                            cv2.cvtColor(gray, cv2.COLOR_GRAY2BGR)
                        for x, y, w, h in boxes:
                            cv2.rectangle(picture, (x, y), (x + w - 1, y + h - 1), (0, 0, 255), 2)
                        path = os.path.join(folder, f"motion-{i}.png")
                        if not cv2.imwrite(path, picture):
                            sys.exit(f"motion: cannot write {path}")
                previous = gray  # the frame's planes stay until this array goes
    except framefeed.Error as e:
        sys.exit(f"motion: {e.strerror}")


if __name__ == "__main__":
    main(sys.argv)
