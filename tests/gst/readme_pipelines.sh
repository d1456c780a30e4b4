#!/usr/bin/env bash
# The pipelines that README.md's GStreamer section tells a user to type are
# the ones examples/gstreamer/pipelines.sh runs, character for character (the
# script may add a redirection, or run one in the background).
#
#   readme_pipelines.sh README PIPELINES_SCRIPT
set -euo pipefail
readme=$1 script=$2
section=$(awk '/^## GStreamer$/ { on = 1; next } on && /^## / { exit } on' "$readme")
pipelines=$(grep '^LD_PRELOAD=libvcam.so .*gst-launch-1.0 ' <<<"$section" || true)
count=$(grep -c . <<<"$pipelines" || true)
[ "$count" -eq 3 ] || { echo "readme_pipelines: $count pipelines in the GStreamer section, not 3" >&2; exit 1; }
while IFS= read -r line; do
  grep -qF -- "$line" "$script" || { echo "readme_pipelines: not in $script: $line" >&2; exit 1; }
done <<<"$pipelines"
echo "readme_pipelines: the README's $count pipelines are the ones $script runs"
