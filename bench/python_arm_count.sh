#!/usr/bin/env bash
# ARMv7 instructions of one 1920x1080 colour load through the Python package
# (load, the three planes as arrays, release) against the same load in C
# (ldr_load_timeout and three ldr_image_release), counted under qemu-user
# by arm-insn-count ($ARM_INSN_COUNT, else the one on PATH, else
# ../shared/tools/arm-insn-count beside the checkout).
# Each side runs with N and with 4N frames; the difference over 3N is the
# instructions of one load in the steady state, so start-up (the
# interpreter's, numpy's import) and the first frames' warm-up cancel out
# (PYTHONHASHSEED=0 makes the interpreter's start the same in both; what is
# left varies by some 10^6 instructions a run, hence N of 100).
# Both sides include the virtual camera's frame writing.
#
#   bench/python_arm_count.sh [BUILD [ROOT [N]]]
#   defaults: build/arm (an arm build with -DFRAMEFEED_WITH_PYTHON=ON),
#   build/armhf-sysroot (scripts/armhf-sysroot --with python), 100
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$top/build/arm}")
root=$(realpath "${2:-$top/build/armhf-sysroot}")
n=${3:-100}
count=${ARM_INSN_COUNT:-$(command -v arm-insn-count || echo "$top/../shared/tools/arm-insn-count")}
[ -x "$count" ] || { echo "python_arm_count: no arm-insn-count at $count (set ARM_INSN_COUNT)" >&2; exit 1; }
python=$(ls "$root"/usr/bin/python3.[0-9]* 2>/dev/null | grep -E '/python3\.[0-9]+$' | head -n 1)
[ -n "$python" ] || { echo "python_arm_count: no Python in $root (scripts/armhf-sysroot --with python)" >&2; exit 1; }
libs=$root/lib/arm-linux-gnueabihf:$root/usr/lib/arm-linux-gnueabihf

total() { awk '$1 == "total" { print $2 }'; }
c_load() {
  QEMU_SET_ENV=LD_LIBRARY_PATH=$libs "$count" -- "$build/tests/python/python_load_count" "$1" | total
}
py_load() {
  QEMU_SET_ENV=LD_PRELOAD=$build/vcam/libvcam.so,LD_LIBRARY_PATH=$libs PYTHONHASHSEED=0 \
    PYTHONPATH=$build/python/package "$count" -- "$python" "$top/bench/python_load_count.py" "$1" | total
}
c1=$(c_load "$n"); c2=$(c_load $((4 * n)))
p1=$(py_load "$n"); p2=$(py_load $((4 * n)))
awk -v c1="$c1" -v c2="$c2" -v p1="$p1" -v p2="$p2" -v n="$n" 'BEGIN {
  c = (c2 - c1) / (3 * n); p = (p2 - p1) / (3 * n)
  printf "C: %.0f instructions per load; Python: %.0f; the Python layer: %+.0f (%+.3f %%)\n", c, p, p - c, 100 * (p - c) / c
}'
