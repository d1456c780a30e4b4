#!/usr/bin/env bash
# The GStreamer pipelines of README.md, run one after the other on the
# virtual camera of framefeed-tools (libvcam.so; on the camera itself, leave
# out LD_PRELOAD=libvcam.so and VCAM_STALL_AFTER). Each must succeed.
#
#   pipelines.sh [FOLDER]    writes frame-00.png ... frame-09.png (and the
#                            fakesink's output) into FOLDER, or into a
#                            temporary folder that is removed at the end
set -euo pipefail
if [ $# -gt 0 ]; then
  cd "$1"
else
  folder=$(mktemp -d "${TMPDIR:-/tmp}/framefeed-pipelines.XXXXXX")
  trap 'rm -rf "$folder"' EXIT
  cd "$folder"
fi

echo "== ten colour frames into PNG files"
LD_PRELOAD=libvcam.so gst-launch-1.0 framefeedsrc device=/dev/ycbcr num-buffers=10 ! video/x-raw,width=640,height=480 ! videoconvert ! pngenc ! multifilesink location=frame-%02d.png
for n in 00 09; do [ -s frame-$n.png ] || { echo "pipelines.sh: no frame-$n.png" >&2; exit 1; }; done

echo "== luma frames of the VCA channel into a fakesink, with their times"
LD_PRELOAD=libvcam.so gst-launch-1.0 -v framefeedsrc num-buffers=30 ! video/x-raw,width=320,height=240 ! fakesink silent=false | tee fakesink.txt
[ "$(grep -c 'chain.*pts:' fakesink.txt)" -eq 30 ] || { echo "pipelines.sh: expected 30 frames" >&2; exit 1; }

echo "== a camera that stops after 5 frames, ended by Ctrl-C (SIGINT) with EOS"
LD_PRELOAD=libvcam.so VCAM_STALL_AFTER=5 gst-launch-1.0 -e framefeedsrc timeout=0 ! fakesink &
pid=$!
sleep 1
start=$(date +%s%N)
kill -INT $pid
wait $pid
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
echo "ended ${elapsed_ms} ms after Ctrl-C"
[ $elapsed_ms -lt 1000 ] || { echo "pipelines.sh: the stalled pipeline took ${elapsed_ms} ms to end" >&2; exit 1; }
