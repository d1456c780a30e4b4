#!/usr/bin/env bash
# examples/gstreamer/pipelines.sh, run without a folder from the top of the
# clone as the README has it, succeeds and leaves `git status` as it was.
# Skipped (77) outside a git checkout.
#
#   pipelines_leave_clone.sh TOP PIPELINES_SCRIPT
set -euo pipefail
top=$1 script=$2
cd "$top"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "pipelines_leave_clone: $top is not a git checkout: skipped"
  exit 77
fi
before=$(git status --porcelain --untracked-files=all)
"$script"
after=$(git status --porcelain --untracked-files=all)
if [ "$before" != "$after" ]; then
  echo "pipelines_leave_clone: $script changed the clone:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
echo "pipelines_leave_clone: the clone is as it was"
