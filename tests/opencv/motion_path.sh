#!/usr/bin/env bash
# Runs the OpenCV motion example on the virtual camera's moving test pattern
# and checks that, from the second frame on, one box follows the square:
# left edge where the square was, right edge where it is now, its rows.
# Boxes in the frame-number corner are the counter changing, not motion.
# The example must reach the virtual camera: linked in, or preloaded by the
# command (env LD_PRELOAD=libvcam.so EXAMPLE).
#
#   motion_path.sh FOLDER COMMAND...
set -euo pipefail
folder=$1
shift
width=640 height=480 frames=12
rm -rf "$folder" && mkdir -p "$folder"
VCAM_RATE=0 "$@" /dev/ycbcr ${width}x$height $frames "$folder" >"$folder/out.txt"
cat "$folder/out.txt"
for n in 1 $((frames / 2)) $((frames - 1)); do
  [ -s "$folder/motion-$n.png" ] || { echo "motion_path: no image of frame $n" >&2; exit 1; }
done

# The pattern's geometry, as the virtual camera draws it.
awk -v W=$width -v H=$height -v N=$frames '
  function max(a, b) { return a > b ? a : b }
  function abs(a) { return a < 0 ? -a : a }
  BEGIN {
    side = max(2, int(H / 5)); step = max(1, int(W / 32)); bars = max(1, int(H * 2 / 3))
    sy = max(0, int((bars - side) / 2)); span = max(1, W - side + 1)
    corner = 9 * max(1, int(H / 96)) + 2
    tol = 0
  }
  function sx(s) { return (s * step) % span }
  $1 != "frame" { next }
  {
    i = $2; seen++
    if (i != seen - 1) { print "motion_path: frame " i " out of order"; bad = 1; next }
    if (i == 0) { if ($4 != "boxes" || $5 != "0:") { print "motion_path: boxes in frame 0"; bad = 1 }; next }
    x0 = sx(i - 1); x1 = sx(i) + side
    if (x1 - side < x0) next   # the square wrapped round: two boxes, not checked
    found = 0
    for (f = 6; f <= NF; f++) {
      split($f, b, ",")
      if (b[2] + b[4] <= corner) continue
      found++
      if (abs(b[1] - x0) > tol || abs(b[2] - sy) > tol || abs(b[1] + b[3] - x1) > tol ||
          abs(b[4] - side) > tol) {
        printf "motion_path: frame %d: box %s, the square moved over %d,%d,%d,%d\n", i, $f, x0, sy, x1 - x0, side
        bad = 1
      }
    }
    if (found != 1) { printf "motion_path: frame %d: %d boxes outside the corner\n", i, found; bad = 1 }
  }
  END {
    if (seen != N) { printf "motion_path: %d frames, not %d\n", seen, N; bad = 1 }
    exit bad
  }' "$folder/out.txt"
echo "motion_path: the box follows the square"
