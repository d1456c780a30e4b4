#!/usr/bin/env bash
# Installs framefeed, builds the examples against the installed files only
# (the C one with pkg-config, the C++ one with find_package, the OpenCV one
# with find_package(framefeed) and find_package(OpenCV)) and runs them on the
# installed virtual camera; runs the installed framefeed-grab and
# framefeed-serve (one snapshot) and looks for their manuals.
#
#   tests/install/check-install.sh [BUILD_DIR]
#       cmake --install into a temporary prefix (default: build/native); the C
#       and C++ examples
#   tests/install/check-install.sh --packages DIR
#       apt-get install DIR/*.deb (as root, or through sudo), all three
#       examples, then removes the packages again
# With the GStreamer plugin (gstreamer1.0-framefeed, or a build with
# -DFRAMEFEED_WITH_GSTREAMER=ON): gst-inspect-1.0 finds framefeedsrc where it
# was installed, and the pipelines of docs/gstreamer.md run on it. With
# python3-framefeed: the README's Python quick start on the system's python3,
# and the package's wheel in a plain virtual environment, installed without
# an index.
set -euo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
packages=
if [ "${1:-}" = --packages ]; then
  packages=$(cd "${2:?--packages needs the folder of the .deb files}" && pwd)
else
  build=$(cd "${1:-$src/build/native}" && pwd)
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/framefeed-install.XXXXXX")
names=(libframefeed0 libframefeed-dev framefeed-tools)
if [ -n "$packages" ] && ls "$packages"/gstreamer1.0-framefeed_*.deb >/dev/null 2>&1; then
  names+=(gstreamer1.0-framefeed)
fi
if [ -n "$packages" ] && ls "$packages"/python3-framefeed_*.deb >/dev/null 2>&1; then
  names+=(python3-framefeed)
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
installed=0
serve_pid=
cleanup() {
  # A framefeed-serve of a failed check would keep writing into $work.
  [ -z "$serve_pid" ] || { kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null; } || true
  if [ $installed -eq 1 ]; then
    echo "== remove the packages"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 purge -y -qq \
      "${names[@]}" >/dev/null || echo "check-install: could not remove ${names[*]}" >&2
    [ ! -e /usr/include/framefeed ] || echo "check-install: the packages left /usr/include/framefeed" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo "== $*"; }
die() {
  echo "check-install: $*" >&2
  exit 1
}
quiet() {  # runs a command, shows its output only when it fails
  local log=$work/quiet.log
  "$@" >"$log" 2>&1 || { cat "$log"; die "failed: $*"; }
}

if [ -n "$packages" ]; then
  for name in "${names[@]}"; do
    [ -f "$(ls "$packages/${name}"_*.deb 2>/dev/null | head -n 1)" ] || die "no $name package in $packages"
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'ok installed'; then
      die "$name is installed already: remove it first (apt-get purge ${names[*]})"
    fi
  done
  step "apt-get install the packages"
  installed=1
  DEBIAN_FRONTEND=noninteractive quiet $sudo apt-get -o DPkg::Lock::Timeout=300 install -y \
    --no-install-recommends "$packages"/*.deb
  lib=$(dpkg -L libframefeed0 | grep '/libframefeed\.so\.0$' || true)
  [ -n "$lib" ] || die "libframefeed0 holds no libframefeed.so.0"
  libdir=$(dirname "$lib")
  for f in /usr/include/framefeed/loader.h /usr/include/framefeed/framefeed.hpp \
    /usr/include/framefeed/opencv.hpp "$libdir/pkgconfig/framefeed.pc" \
    "$libdir/cmake/framefeed/framefeedConfig.cmake" "$libdir/libvcam.so" /usr/bin/framefeed-grab \
    /usr/bin/framefeed-serve \
    /usr/include/framefeed-platform/vcam.h "$libdir/pkgconfig/framefeed-platform.pc" \
    /usr/share/doc/framefeed-tools/virtual-camera.md; do
    [ -e "$f" ] || die "missing $f"
  done
  [ ! -e /usr/include/vcam.h ] || die "vcam.h is not in /usr/include/framefeed-platform"
  for name in "${names[@]}"; do
    for f in copyright changelog.Debian.gz; do
      [ -f "/usr/share/doc/$name/$f" ] || die "$name holds no /usr/share/doc/$name/$f"
    done
  done
  # Every library and program finds what it needs where the packages put it.
  if ldd "$lib" /usr/bin/framefeed-grab /usr/bin/framefeed-serve "$libdir/libvcam.so" |
    grep 'not found'; then
    die "installed files lack libraries"
  fi
  pc_env=()
  prefix_args=()
  camera_env=(env LD_PRELOAD=libvcam.so)
else
  prefix=$work/prefix
  step "install into $prefix"
  quiet cmake --install "$build" --prefix "$prefix"
  lib=$(find "$prefix" -name 'libframefeed.so.0' -print -quit)
  [ -n "$lib" ] || die "libframefeed.so.0 was not installed"
  libdir=$(dirname "$lib")
  for f in "$prefix/include/framefeed/loader.h" "$prefix/include/framefeed/cspace.h" \
    "$prefix/include/framefeed/framefeed.hpp" "$libdir/pkgconfig/framefeed.pc" \
    "$libdir/cmake/framefeed/framefeedConfig.cmake"; do
    [ -f "$f" ] || die "missing $f"
  done
  if ls "$libdir"/libvcam.so* >/dev/null 2>&1; then die "the default install holds the virtual camera"; fi

  step "install the platform component"
  quiet cmake --install "$build" --prefix "$prefix" --component platform
  [ -f "$libdir/libvcam.so" ] || die "libvcam.so was not installed with the platform component"
  for f in "$prefix/include/framefeed-platform/vcam.h" "$libdir/pkgconfig/framefeed-platform.pc" \
    "$prefix/share/doc/framefeed-tools/virtual-camera.md"; do
    [ -f "$f" ] || die "$f was not installed with the platform component"
  done
  [ ! -e "$prefix/include/vcam.h" ] || die "vcam.h is not in include/framefeed-platform"
  pc_env=(PKG_CONFIG_PATH="$libdir/pkgconfig")
  prefix_args=(-DCMAKE_PREFIX_PATH="$prefix")
  # No library path: the examples find the library through their run path.
  camera_env=(env -u LD_LIBRARY_PATH LD_PRELOAD="$libdir/libvcam.so")
fi
# Frames at once, unless a run sets the camera's rate itself.
run_env=("${camera_env[@]}" VCAM_RATE=0)
# The pkg-config files give plain paths.
pc_flags=$(env "${pc_env[@]}" pkg-config --cflags --libs framefeed framefeed-platform)
case $pc_flags in *..*) die "pkg-config flags with relative parts: $pc_flags" ;; esac
[ "$(readlink "$libdir/libframefeed.so")" = libframefeed.so.0 ] || die "libframefeed.so link"
[ -L "$libdir/libframefeed.so.0" ] || die "libframefeed.so.0 is not a link to the versioned file"

# The examples see the installed files only: copies outside the source tree.
cp -r "$src/examples" "$work/examples"
cmake_example() {  # folder, build folder
  quiet cmake -S "$1" -B "$2" "${prefix_args[@]}" -DCMAKE_BUILD_TYPE=Release
  quiet cmake --build "$2"
}

step "C example with pkg-config"
quiet env "${pc_env[@]}" make -s -C "$work/examples/c"
if readelf -d "$work/examples/c/grab_frames" | grep -q vcam; then die "C example links vcam"; fi
"${run_env[@]}" "$work/examples/c/grab_frames" /dev/vca 160x120 3 | tee "$work/c.out"
[ "$(grep -c '^frame ' "$work/c.out")" -eq 3 ] || die "C example: expected 3 frames"

step "several-camera examples with pkg-config"
quiet env "${pc_env[@]}" make -s -C "$work/examples/two-sources"
several=("$work/examples/two-sources/two_sources")
if env "${pc_env[@]}" pkg-config --exists glib-2.0; then
  quiet env "${pc_env[@]}" make -s -C "$work/examples/glib-loop"
  several+=("$work/examples/glib-loop/glib_loop")
else
  echo "check-install: no GLib (libglib2.0-dev): the GLib example is left out" >&2
fi
for exe in "${several[@]}"; do
  # At the camera rates the script sets, with work slower than the camera;
  # Ctrl-C within the bound of the native tests (tests/examples/CMakeLists.txt).
  "$src/tests/examples/run_two_sources.sh" 1000 "${camera_env[@]}" "$exe"
done

step "the virtual camera's control API through pkg-config"
printf '#include <vcam.h>\nint main(void) { return vcam_get_rate() == 30 ? 0 : 1; }\n' >"$work/vcam_user.c"
# shellcheck disable=SC2086  # the flags are words
quiet cc "$work/vcam_user.c" -o "$work/vcam_user" $pc_flags -lvcam
env -u VCAM_RATE LD_LIBRARY_PATH="$libdir" "$work/vcam_user" || die "vcam_user: the virtual camera's rate is not 30"

step "C++ example with find_package(framefeed)"
cmake_example "$work/examples/cpp" "$work/cpp-build"
exe=$work/cpp-build/grab_frames_cpp
if readelf -d "$exe" | grep -q vcam; then die "C++ example links vcam"; fi
"${run_env[@]}" "$exe" /dev/vca 160x120 3 | tee "$work/cpp.out"
[ "$(grep -c '^frame ' "$work/cpp.out")" -eq 3 ] || die "C++ example: expected 3 frames"
"${run_env[@]}" "$exe" /dev/ycbcr 640x480 2 colour | tee "$work/cpp-colour.out"
[ "$(grep -c ' rgb ' "$work/cpp-colour.out")" -eq 2 ] || die "C++ example: expected 2 colour frames"

if [ -n "$packages" ]; then
  step "OpenCV example with find_package(framefeed) and find_package(OpenCV)"
  cmake_example "$work/examples/opencv-motion" "$work/motion-build"
  "$src/tests/opencv/motion_path.sh" "$work/motion" "${run_env[@]}" "$work/motion-build/opencv_motion"
fi

if [ -n "$packages" ]; then
  # The README's commands, as it gives them for the installed packages.
  step "the README's quick starts, built and run as it says"
  qs=$work/examples/quickstart
  (
    cd "$qs"
    # shellcheck disable=SC2046  # the flags are words
    quiet cc quickstart.c $(pkg-config --cflags --libs framefeed) -o quickstart
    VCAM_RATE=0 LD_PRELOAD=libvcam.so ./quickstart >/dev/null || die "the C quick start failed"
    # shellcheck disable=SC2046
    quiet c++ -std=c++17 quickstart.cpp $(pkg-config --cflags --libs framefeed) -o quickstart_cpp
    VCAM_RATE=0 LD_PRELOAD=libvcam.so ./quickstart_cpp >/dev/null || die "the C++ quick start failed"
    # shellcheck disable=SC2046
    quiet c++ -std=c++17 opencv_quickstart.cpp $(pkg-config --cflags --libs framefeed opencv4) \
      -o opencv_quickstart
    VCAM_RATE=0 LD_PRELOAD=libvcam.so ./opencv_quickstart || die "the OpenCV quick start failed"
    [ -s frame.png ] || die "the OpenCV quick start wrote no frame.png"
  )
fi

plugin=
if [ -n "$packages" ]; then
  if [[ " ${names[*]} " == *" gstreamer1.0-framefeed "* ]]; then
    plugin=$(dpkg -L gstreamer1.0-framefeed | grep '/libgstframefeed\.so$' || true)
    [ "$(dirname "$plugin")" = "$(pkg-config --variable=pluginsdir gstreamer-1.0)" ] ||
      die "gstreamer1.0-framefeed does not put the plugin into GStreamer's plugin folder"
    gst_env=()
  fi
else
  plugin=$(find "$prefix" -name libgstframefeed.so -print -quit)
  if [ -n "$plugin" ]; then
    [ "$plugin" = "$prefix/lib/gstreamer-1.0/libgstframefeed.so" ] ||
      die "the plugin went to $plugin, not $prefix/lib/gstreamer-1.0"
    gst_env=(GST_PLUGIN_PATH="$prefix/lib/gstreamer-1.0" LD_LIBRARY_PATH="$libdir")
  fi
fi
if [ -n "$plugin" ]; then
  step "GStreamer plugin: gst-inspect-1.0 and the pipelines of docs/gstreamer.md"
  # A registry of its own: the user's cached one may predate the install.
  gst_env+=(GST_REGISTRY="$work/registry.bin" VCAM_RATE=0)
  # Without --atleast-version, --exists also asks for GStreamer's own version
  # of the plugin (1.22 and up), which a plugin of its own numbering lacks.
  version=$(sed -n 's/^project(framefeed VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
  env "${gst_env[@]}" gst-inspect-1.0 --exists --atleast-version="$version" framefeedsrc ||
    die "gst-inspect-1.0 finds no framefeedsrc of version $version or later"
  mkdir -p "$work/pipelines"
  quiet env "${gst_env[@]}" "$src/examples/gstreamer/pipelines.sh" "$work/pipelines"
fi

if [[ " ${names[*]} " == *" python3-framefeed "* ]]; then
  step "python3-framefeed: the README's Python quick start, and its wheel in a plain venv"
  VCAM_RATE=0 LD_PRELOAD=libvcam.so /usr/bin/python3 "$src/examples/quickstart/quickstart.py" >"$work/py.out" ||
    die "the Python quick start failed"
  [ "$(grep -c '^frame ' "$work/py.out")" -eq 10 ] || die "the Python quick start: expected 10 frames"
  wheel=$(ls /usr/share/framefeed/python/framefeed-*.whl 2>/dev/null | head -n 1)
  [ -n "$wheel" ] || die "python3-framefeed holds no wheel in /usr/share/framefeed/python"
  quiet /usr/bin/python3 -m venv "$work/venv"
  quiet env PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 "$work/venv/bin/pip" install --no-index "$wheel"
  VCAM_RATE=0 LD_PRELOAD=libvcam.so "$work/venv/bin/python" -c \
    'import framefeed; f = framefeed.Loader("/dev/vca", "320x240").load(timeout=5); print(f.width)' |
    grep -qx 320 || die "the wheel's framefeed loads no frame in a virtual environment"
fi

step "installed framefeed-grab, without a library path"
grab=${prefix:-/usr}/bin/framefeed-grab
env -u LD_LIBRARY_PATH -u LD_PRELOAD VCAM_RATE=0 "$grab" -n 2 -o "$work/grabbed" --report lines |
  tee "$work/grab.out"
[ "$(ls "$work/grabbed" | grep -c '\.png$')" -eq 2 ] || die "installed framefeed-grab: expected 2 images"
[ -f "${prefix:-/usr}/share/man/man1/framefeed-grab.1.gz" ] ||
  die "the manual page of framefeed-grab was not installed"

step "installed framefeed-serve, without a library path: one snapshot"
serve=${prefix:-/usr}/bin/framefeed-serve
if [ -x "$serve" ]; then
  # The files exist before the tool starts: the shell that runs it in the
  # background may create them only after the loop below first reads.
  : >"$work/serve.out"
  : >"$work/serve.err"
  env -u LD_LIBRARY_PATH -u LD_PRELOAD "$serve" --listen 127.0.0.1:0 -r 320x240 --report json \
    >"$work/serve.out" 2>"$work/serve.err" &
  serve_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's|.*"url":"http://127.0.0.1:\([0-9]*\)/".*|\1|p' "$work/serve.out")
    [ -z "$port" ] || break
    kill -0 $serve_pid 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/serve.err"; die "installed framefeed-serve did not listen"; }
  # Until the first frame the snapshot is 503; bash's /dev/tcp, no HTTP client needed.
  got=
  for _ in $(seq 50); do
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET /snapshot HTTP/1.0\r\n\r\n' >&3
    got=$(head -c 12 <&3 | tr -d '\r')
    exec 3<&-
    [ "${got#HTTP/1.? }" != 200 ] || break
    sleep 0.1
  done
  kill -INT $serve_pid
  status=0
  wait $serve_pid || status=$?
  serve_pid=
  [ "${got#HTTP/1.? }" = 200 ] || die "installed framefeed-serve: /snapshot answered \"$got\""
  [ $status -eq 130 ] || { cat "$work/serve.err"; die "installed framefeed-serve: Ctrl-C gave status $status"; }
  [ -f "${prefix:-/usr}/share/man/man1/framefeed-serve.1.gz" ] ||
    die "the manual page of framefeed-serve was not installed"
fi

step "install check passed"
