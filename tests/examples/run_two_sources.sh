#!/usr/bin/env bash
# Runs a program that reads /dev/vca and /dev/ycbcr (colour) together, as the
# several-camera examples do: COUNT frames of each; then, with work on every
# frame that takes longer than the camera's frame interval, until Ctrl-C
# (SIGINT), which must end it cleanly within LIMIT_MS of the signal while
# both sources were still being served.
#
#   run_two_sources.sh LIMIT_MS PROGRAM [ARGS...]  (the frame count and the work are appended)
set -euo pipefail
limit_ms=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
die() {
  echo "run_two_sources: $*" >&2
  cat "$out" >&2
  exit 1
}
count_of() { grep -c "^$1 frame " "$out" || true; }
# Waits (at most 60 s) until each source has delivered at least so many frames.
wait_for() {
  for _ in $(seq 1200); do
    [ "$(count_of /dev/vca)" -ge "$1" ] && [ "$(count_of /dev/ycbcr)" -ge "$2" ] && return 0
    sleep 0.05
  done
  die "expected $1 frames of /dev/vca and $2 of /dev/ycbcr"
}
now_us() { echo "${EPOCHREALTIME/./}"; }

VCAM_RATE=60 timeout 60 "$@" 4 >"$out" || die "$* 4 failed"
[ "$(count_of /dev/vca)" -eq 4 ] || die "expected 4 frames of /dev/vca"
[ "$(grep -c '^/dev/ycbcr frame .* colour ' "$out" || true)" -eq 4 ] ||
  die "expected 4 colour frames of /dev/ycbcr"

# 5 ms of work on every frame of a camera of 400 frames/s: a frame is always
# there, and each readiness still costs one frame's work.
VCAM_RATE=400 "$@" 0 5 >"$out" &
pid=$!
wait_for 3 3
wait_for $(($(count_of /dev/vca) + 3)) $(($(count_of /dev/ycbcr) + 3))
start=$(now_us)
kill -INT "$pid"
status=0
wait "$pid" || status=$?
took_ms=$((($(now_us) - start) / 1000))
[ "$status" -eq 0 ] || die "Ctrl-C: exit status $status"
grep -q '^stopped$' "$out" || die "Ctrl-C: no \"stopped\""
[ "$took_ms" -le "$limit_ms" ] || die "Ctrl-C: the program ended $took_ms ms after the signal (limit $limit_ms ms)"
echo "run_two_sources: passed: $* (ended $took_ms ms after Ctrl-C)"
