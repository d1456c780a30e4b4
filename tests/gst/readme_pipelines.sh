#!/usr/bin/env bash
# The pipelines that the GStreamer page (docs/gstreamer.md) tells a user to
# type are the ones examples/gstreamer/pipelines.sh runs, character for
# character (the script may add a redirection, or run one in the background).
#
#   readme_pipelines.sh PAGE PIPELINES_SCRIPT
set -euo pipefail
page=$1 script=$2
pipelines=$(grep '^LD_PRELOAD=libvcam.so .*gst-launch-1.0 ' "$page" || true)
count=$(grep -c . <<<"$pipelines" || true)
[ "$count" -eq 3 ] || { echo "readme_pipelines: $count pipelines in $page, not 3" >&2; exit 1; }
while IFS= read -r line; do
  grep -qF -- "$line" "$script" || { echo "readme_pipelines: not in $script: $line" >&2; exit 1; }
done <<<"$pipelines"
echo "readme_pipelines: the $count pipelines of $page are the ones $script runs"
