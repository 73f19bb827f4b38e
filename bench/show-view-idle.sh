#!/usr/bin/env bash
# What a show standing still costs: show-view plays the example show
# borderless, under SDL's offscreen driver and on an X server of its own with
# openbox, and is brought to each stand (paused, paused with a navigation bar
# that never hides, halted at a stop point, ended, minimised); its processor
# time (/proc/PID/task/*/stat) is read over SECONDS (20 by default) and
# printed as the share of a core, with the threads that took any, beside
# `mpv --pause` on a clip when mpv is there. Fails above 1 %, or when the
# paused show with its bar costs more than 1.2 times the one without.
#   bench/show-view-idle.sh [BUILD_DIR] [SECONDS] [show_view_idle.py options]
set -euo pipefail
build=${1:-build/release}
seconds=${2:-20}
shift $(( $# < 2 ? $# : 2 ))
root=$(cd "$(dirname "$0")/.." && pwd)
[[ -x $build/tools/show-view ]] || { echo "show-view-idle: no show-view in $build/tools" >&2; exit 2; }
uptime
exec python3 "$root/bench/show_view_idle.py" "$build/tools/show-view" "$root/examples/first-show" \
  --seconds "$seconds" "$@"
