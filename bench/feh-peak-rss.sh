#!/usr/bin/env bash
# The memory anchor of the picture-stepping benchmark: feh's peak resident
# set size while it shows one 4000 x 3000 JPEG (a testsrc2 frame, as the
# benchmark's pictures) in a 1920 x 1080 window on a virtual X server.
#   bench/feh-peak-rss.sh [PICTURE.jpg]
# Prints the peak in kB; exits non-zero when feh, Xvfb or ffmpeg is missing
# or the picture could not be shown.
set -euo pipefail
for tool in feh xvfb-run ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "feh-peak-rss: $tool is missing" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
picture=${1:-}
if [[ -z $picture ]]; then
  picture=$work/p001.jpg
  ffmpeg -v error -f lavfi -i testsrc2=size=4000x3000:rate=1 -frames:v 1 -q:v 3 "$picture"
fi
[[ -r $picture ]] || { echo "feh-peak-rss: cannot read $picture" >&2; exit 2; }
# feh runs until timeout ends it (status 124): six seconds to load and show.
set +e
xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/time -v -o "$work/time.txt" \
  timeout -s TERM 6 feh -g 1920x1080 "$picture" 2>"$work/feh.txt"
status=$?
set -e
if [[ $status -ne 124 ]]; then
  echo "feh-peak-rss: feh ended with status $status" >&2
  cat "$work/feh.txt" >&2
  exit 1
fi
kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
[[ -n $kb ]] || { echo "feh-peak-rss: no figure from time" >&2; exit 1; }
echo "$kb"
