#!/bin/bash
# Draws the program's stock icons and packs them into assets/rcdata/icons.ovres,
# the icon container the program carries (read as "RES:icons.ovres").
#
#   tools/make-icons.sh OVRES-PACK
#
# OVRES-PACK is the built packer (build/<dir>/tools/ovres-pack). Needs
# ImageMagick (convert), icoutils (icotool) and fonts-dejavu-core. Each icon
# group holds a 16 px image as a 32-bit icon DIB and 32 and 48 px images as
# PNG, which keeps the container small. Run it again after changing a
# drawing; the result is committed.
set -euo pipefail

pack=${1:?usage: tools/make-icons.sh OVRES-PACK}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The question mark is a glyph of DejaVu Sans Bold (fonts-dejavu-core).
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# Every drawing is made at 96 px on a transparent canvas and scaled down.
draw() {
  local name=$1
  shift
  convert -size 96x96 xc:none "$@" "$work/$name-96.png"
  for s in 16 32 48; do
    convert "$work/$name-96.png" -filter Triangle -resize ${s}x${s} -strip -depth 8 -define png:exclude-chunks=date,time -define png:color-type=6 "$work/$name-$s.png"
  done
  icotool -c -b 32 -o "$work/$name.ico" "$work/$name-16.png" -r "$work/$name-32.png" -r "$work/$name-48.png"
}

draw dlg_error -fill '#d9302c' -stroke '#8e1a17' -strokewidth 3 -draw 'circle 48,48 48,4' \
  -stroke white -strokewidth 12 -draw 'line 30,30 66,66' -draw 'line 66,30 30,66'
draw dlg_warning -fill '#f5c211' -stroke '#8a6d00' -strokewidth 3 -draw 'polygon 48,6 92,88 4,88' \
  -stroke none -fill black -draw 'rectangle 43,32 53,64' -draw 'circle 48,76 48,70'
draw dlg_question -fill '#2a6fdb' -stroke '#173f80' -strokewidth 3 -draw 'circle 48,48 48,4' \
  -stroke none -fill white -font "$font" -pointsize 66 -gravity center -annotate +0+2 '?'
draw dlg_information -fill '#2a6fdb' -stroke '#173f80' -strokewidth 3 -draw 'circle 48,48 48,4' \
  -stroke none -fill white -draw 'circle 48,27 48,20' -draw 'rectangle 42,38 54,76'
draw file -fill white -stroke '#6b6b6b' -strokewidth 3 -draw 'polygon 18,6 60,6 80,26 80,90 18,90' \
  -fill '#d0d0d0' -draw 'polygon 60,6 60,26 80,26'
draw folder -fill '#e0a526' -stroke '#8a6210' -strokewidth 3 -draw 'polygon 6,18 36,18 44,28 90,28 90,84 6,84' \
  -fill '#f2c14e' -draw 'polygon 6,36 90,36 90,84 6,84'

args=()
for name in dlg_error dlg_warning dlg_question dlg_information file folder; do
  args+=(icogrp "$name" "$work/$name.ico")
done
mkdir -p "$root/assets/rcdata"
"$pack" "$root/assets/rcdata/icons.ovres" --entries "${args[@]}"
ls -l "$root/assets/rcdata/icons.ovres"
