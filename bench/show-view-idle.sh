#!/usr/bin/env bash
# What a paused show costs: show-view plays the example show borderless on
# an X server of its own with openbox, is paused after a seek, and its
# processor time (/proc/PID/stat) is read over SECONDS (20 by default).
# Prints the share of a core; fails above 1 %.
#   bench/show-view-idle.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build/release}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in show-view show-record; do
  [[ -x $build/tools/$tool ]] || { echo "show-view-idle: no $tool in $build/tools" >&2; exit 2; }
done
uptime
exec python3 "$root/tests/tools/show_view_test.py" "$build/tools/show-view" "$build/tools/show-record" \
  "$root/examples/first-show" --idle "$seconds" --only bare
