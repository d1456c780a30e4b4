#!/bin/sh
# Runs a quick start on a camera of one frame a second, sends it SIGINT once
# its handler is in place, and expects the program to end as woken (exit
# status 1, the text given on standard error), not by the signal nor by the
# time-out of its wait. At that rate no wait of the program's (2 s each) runs
# out, and its ten frames leave the signal ten seconds to arrive, however
# busy the machine is.
#
#   quickstart_ctrl_c.sh PROGRAM TEXT
set -eu
exe=$1
expected=$2
err=$(mktemp)
trap 'rm -f "$err"' EXIT
VCAM_RATE=1 "$exe" >/dev/null 2>"$err" &
pid=$!
# SigCgt lists the signals the process catches; SIGINT is bit 1, in the last
# hexadecimal digit. Until the exec, $pid is a copy of this shell, which
# catches SIGINT itself: only the program's own handler counts.
program=$(readlink -f "$exe")
tries=0
while :; do
  caught=
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null || true)" = "$program" ] &&
    caught=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null || true)
  if [ -n "$caught" ] && [ $((0x${caught#"${caught%?}"} & 2)) -ne 0 ]; then break; fi
  tries=$((tries + 1))
  if [ $tries -gt 3000 ]; then
    kill "$pid" 2>/dev/null || true
    echo "the program installed no SIGINT handler" >&2
    exit 1
  fi
  sleep 0.01
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
cat "$err" >&2
if [ "$status" -ne 1 ]; then
  echo "exit status $status after SIGINT, expected 1" >&2
  exit 1
fi
grep -qF "$expected" "$err" || { echo "no \"$expected\" on standard error" >&2; exit 1; }
