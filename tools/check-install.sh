#!/usr/bin/env bash
# Installs a framefeed build into a temporary prefix (library, headers,
# pkg-config file, CMake package, and the "platform" component), builds the
# examples against the installed tree only (the C one with pkg-config, the
# C++ one with find_package) and runs them on the installed virtual camera.
#
#   tools/check-install.sh [BUILD_DIR]        default: build/native
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build/native}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/framefeed-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

step() { echo "== $*"; }
die() { echo "check-install: $*" >&2; exit 1; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
lib=$(find "$prefix" -name 'libframefeed.so.0' -print -quit)
[ -n "$lib" ] || die "libframefeed.so.0 was not installed"
libdir=$(dirname "$lib")
for f in "$prefix/include/framefeed/loader.h" "$prefix/include/framefeed/cspace.h" \
         "$prefix/include/framefeed/framefeed.hpp" "$libdir/pkgconfig/framefeed.pc" \
         "$libdir/cmake/framefeed/framefeedConfig.cmake"; do
  [ -f "$f" ] || die "missing $f"
done
[ "$(readlink "$libdir/libframefeed.so")" = libframefeed.so.0 ] || die "libframefeed.so link"
[ -L "$libdir/libframefeed.so.0" ] || die "libframefeed.so.0 is not a link to the versioned file"
if ls "$libdir"/libvcam.so* >/dev/null 2>&1; then die "the default install holds the virtual camera"; fi

step "install the platform component"
cmake --install "$build" --prefix "$prefix" --component platform >>"$work/install.log"
[ -f "$libdir/libvcam.so" ] || die "libvcam.so was not installed with the platform component"
[ -f "$prefix/include/vcam.h" ] || die "vcam.h was not installed with the platform component"

# The examples see the installed tree only: copies outside the source tree.
cp -r "$src/examples" "$work/examples"
run_env=(env LD_LIBRARY_PATH="$libdir" LD_PRELOAD="$libdir/libvcam.so" VCAM_RATE=0)

step "C example with pkg-config"
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$work/examples/c" >/dev/null
if readelf -d "$work/examples/c/grab_frames" | grep -q vcam; then die "C example links vcam"; fi
"${run_env[@]}" "$work/examples/c/grab_frames" /dev/vca 160x120 3 | tee "$work/c.out"
[ "$(grep -c '^frame ' "$work/c.out")" -eq 3 ] || die "C example: expected 3 frames"

step "C++ example with find_package(framefeed)"
cmake -S "$work/examples/cpp" -B "$work/cpp-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/cpp-configure.log" || { cat "$work/cpp-configure.log"; exit 1; }
cmake --build "$work/cpp-build" >"$work/cpp-build.log" || { cat "$work/cpp-build.log"; exit 1; }
exe=$work/cpp-build/grab_frames_cpp
if readelf -d "$exe" | grep -q vcam; then die "C++ example links vcam"; fi
"${run_env[@]}" "$exe" /dev/vca 160x120 3 | tee "$work/cpp.out"
[ "$(grep -c '^frame ' "$work/cpp.out")" -eq 3 ] || die "C++ example: expected 3 frames"
"${run_env[@]}" "$exe" /dev/ycbcr 640x480 2 colour | tee "$work/cpp-colour.out"
[ "$(grep -c ' rgb ' "$work/cpp-colour.out")" -eq 2 ] || die "C++ example: expected 2 colour frames"

step "installed framefeed-grab, without a library path"
env -u LD_LIBRARY_PATH -u LD_PRELOAD VCAM_RATE=0 "$prefix/bin/framefeed-grab" -n 2 -o "$work/grabbed" \
  --report lines | tee "$work/grab.out"
[ "$(ls "$work/grabbed" | grep -c '\.png$')" -eq 2 ] || die "installed framefeed-grab: expected 2 images"
[ -f "$prefix/share/man/man1/framefeed-grab.1" ] || die "the manual page of framefeed-grab was not installed"

step "install check passed"
