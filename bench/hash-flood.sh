#!/usr/bin/env bash
# Names that share one hash, in the places where a show's author chooses
# them, each beside the same shape with ordinary names of the same length
# (collide-names writes both):
#   container  a packed show (the effects fixture) with N more entries:
#              show-dump --entries, and slide-render's first frame
#   document   the fixture as a project document with N more sections:
#              doc-dump, and slide-render's first frame
#   link       the fixture's first picture taken from the store
#              ("%store%"), missing there, and resolved through a store
#              link file of N sections: slide-render's first frame
# Prints the processor seconds (user + system) of each run; a run past
# LIMIT seconds is stopped and shown as ">LIMIT". Exit status: 0 done, 1 a
# run failed, 2 a program is missing.
#   bench/hash-flood.sh [TOOLS_DIR] [N] [LIMIT]   (build/release/tools, 65535, 600)
set -uo pipefail
tools=${1:-build/release/tools}
count=${2:-65535}
limit=${3:-600}
here=$(cd "$(dirname "$0")/.." && pwd)
fixture=$here/tests/data/effects/first-show.vek
for t in collide-names show-pack show-dump doc-dump slide-render; do
  [[ -x $tools/$t ]] || { echo "hash-flood: no $t in $tools" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# run LABEL COMMAND...: prints LABEL and the command's processor seconds.
run() {
  local label=$1
  shift
  local times rc
  TIMEFORMAT='%U %S'
  times=$( { time { timeout "$limit" "$@" >/dev/null 2>&1; echo $? >"$work/rc"; }; } 2>&1 )
  rc=$(cat "$work/rc")
  if [[ $rc == 124 ]]; then
    printf '%-38s >%s s\n' "$label" "$limit"
  elif [[ $rc != 0 ]]; then
    printf '%-38s failed (exit status %s)\n' "$label" "$rc"
    status=1
  else
    printf '%-38s %s s\n' "$label" "$(awk '{ printf "%.2f", $1 + $2 }' <<<"$times")"
  fi
}

for kind in plain colliding; do
  flag=""
  [[ $kind == plain ]] && flag=--plain
  "$tools/collide-names" --count "$count" $flag >"$work/names-$kind"

  # The packed show: the fixture and one empty entry per name.
  mkdir -p "$work/show-$kind"
  cp "$fixture" "$work/show-$kind/Project.vek"
  (cd "$work/show-$kind" && xargs touch <"$work/names-$kind")
  "$tools/show-pack" "$work/show-$kind" "$work/show-$kind.vekav" 2>/dev/null || { echo "hash-flood: show-pack failed" >&2; exit 1; }
  rm -rf "$work/show-$kind"

  # The project document: the fixture and one section per name.
  mkdir -p "$work/doc-$kind"
  { cat "$fixture"; awk '{ printf "[%s]\r\nk=1\r\n", $0 }' "$work/names-$kind"; } >"$work/doc-$kind/Project.vek"

  # The store: a read-only root, then the store with the link file.
  mkdir -p "$work/link-$kind/ro" "$work/link-$kind/store"
  sed -e 's/^bfn=background.jpg/bfn=%store%\\missing.jpg/' "$fixture" >"$work/link-$kind/Project.vek"
  printf '[PathModifiers]\r\nstorepaths=ro|store\r\n' >>"$work/link-$kind/Project.vek"
  { printf 'item1=background.jpg\r\n'; awk '{ printf "[%s]\r\nk=1\r\n", $0 }' "$work/names-$kind"; } \
    >"$work/link-$kind/store/missing.jpg.veklnk"
done
printf 'sizes: container %s B, document %s B, link file %s B (colliding)\n' \
  "$(stat -c %s "$work/show-colliding.vekav")" "$(stat -c %s "$work/doc-colliding/Project.vek")" \
  "$(stat -c %s "$work/link-colliding/store/missing.jpg.veklnk")"

for kind in plain colliding; do
  run "container $kind: show-dump --entries" "$tools/show-dump" "$work/show-$kind.vekav" --entries
  run "container $kind: first frame" "$tools/slide-render" "$work/show-$kind.vekav" --frame 0 "$work/out.png"
  run "document $kind: doc-dump" "$tools/doc-dump" "$work/doc-$kind/Project.vek"
  run "document $kind: first frame" "$tools/slide-render" "$work/doc-$kind/Project.vek" --frame 0 "$work/out.png"
  run "link file $kind: first frame" "$tools/slide-render" "$work/link-$kind/Project.vek" --frame 0 "$work/out.png"
done
exit $status
