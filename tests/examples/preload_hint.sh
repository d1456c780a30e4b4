#!/usr/bin/env bash
# The examples add "(on a PC, preload libvcam.so: see README)" to a failed
# open only when the virtual camera is absent, not when it refuses a size
# or is given a wrong device name.
#
#   preload_hint.sh WITHOUT_CAMERA WITH_CAMERA
# Both are the same example, built without and with the virtual camera; an
# emulator for them may be given in EMULATOR.
set -euo pipefail
without=$1
with=$2
hint="preload libvcam.so"
err=$(mktemp)
trap 'rm -f "$err"' EXIT
# expect yes|no DEVICE RESOLUTION PROGRAM
expect() {
  local want=$1 device=$2 resolution=$3 program=$4
  if ${EMULATOR:-} "$program" "$device" "$resolution" 1 >/dev/null 2>"$err"; then
    echo "preload_hint: $program $device $resolution did not fail" >&2
    exit 1
  fi
  local got=no
  grep -qF "$hint" "$err" && got=yes
  if [ "$got" != "$want" ]; then
    echo "preload_hint: $program $device $resolution: hint $got, expected $want:" >&2
    cat "$err" >&2
    exit 1
  fi
}
expect yes /dev/vca 320x240 "$without"
expect yes /dev/ycbcr 640x480 "$without"
expect no /dev/ycbcr 1000x700 "$with"  # a size the encoder refuses
expect no /dev/video0 320x240 "$with"  # not a camera device name
expect no /dev/vcaa 320x240 "$with"
echo "preload_hint: passed: $without, $with"
