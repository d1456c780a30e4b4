#!/usr/bin/env bash
# Runs a program that reads /dev/vca and /dev/ycbcr (colour) together, as the
# several-camera examples do: COUNT frames of each, then without a count
# until Ctrl-C (SIGINT), which must end it cleanly and at once.
#
#   run_two_sources.sh PROGRAM [ARGS...]    (the frame count is appended)
set -euo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
die() {
  echo "run_two_sources: $*" >&2
  cat "$out" >&2
  exit 1
}
count_of() { grep -c "^$1 frame " "$out" || true; }

VCAM_RATE=60 timeout 60 "$@" 4 >"$out" || die "$* 4 failed"
[ "$(count_of /dev/vca)" -eq 4 ] || die "expected 4 frames of /dev/vca"
[ "$(grep -c '^/dev/ycbcr frame .* colour ' "$out" || true)" -eq 4 ] ||
  die "expected 4 colour frames of /dev/ycbcr"

VCAM_RATE=30 "$@" 0 >"$out" &
pid=$!
for _ in $(seq 600); do
  [ "$(count_of /dev/vca)" -ge 2 ] && [ "$(count_of /dev/ycbcr)" -ge 2 ] && break
  sleep 0.05
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || die "Ctrl-C: exit status $status"
grep -q '^stopped$' "$out" || die "Ctrl-C: no \"stopped\""
echo "run_two_sources: passed: $*"
