#!/usr/bin/env bash
# Opening the benchmark's 500-slide show beside loading its document, by
# instructions counted under callgrind (wall time on a shared machine says
# little): each benchmark alone for one iteration, the making of the show's
# text (shared by both) taken off. Prints both counts and their ratio.
#   bench/source-open-ratio.sh [build/release/bench/ovVekSource2Bench]
set -euo pipefail
bench=${1:-build/release/bench/ovVekSource2Bench}
command -v valgrind >/dev/null || { echo "source-open-ratio: valgrind is missing" >&2; exit 2; }
[[ -x $bench ]] || { echo "source-open-ratio: no benchmark at $bench" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {  # instructions inside benchmark $1, less the show text's making
  valgrind --tool=callgrind --toggle-collect="*$1*" --callgrind-out-file="$work/$1.out" \
    "$bench" --benchmark_filter="$1\$" --benchmark_min_time=0.001 >/dev/null 2>&1
  local total text
  total=$(callgrind_annotate --inclusive=yes "$work/$1.out" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  text=$(callgrind_annotate --inclusive=yes "$work/$1.out" | awk '/ShowText\(\)/ {gsub(",", "", $1); print $1; exit}')
  echo $((total - ${text:-0}))
}
load=$(count BM_LoadShowDocument)
open=$(count BM_OpenShow)
[[ $load -gt 0 ]] || { echo "source-open-ratio: no count for the load" >&2; exit 1; }
awk -v l="$load" -v o="$open" 'BEGIN { printf "load %d open %d ratio %.3f\n", l, o, o / l }'
