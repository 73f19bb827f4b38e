#!/bin/bash
# Draws the built-in picture of music files, a 256 x 256 RGBA PNG, into
# assets/rcdata/MUSICICON.png (the program reads it as "RES:MUSICICON.png").
#
#   tools/make-music-icon.sh
#
# Needs ImageMagick (convert). The lower fifth of the card stays plain: the
# program writes the file's extension there in grey capitals. Run it again
# after changing the drawing; the result is committed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/assets/rcdata/MUSICICON.png"
mkdir -p "$(dirname "$out")"

# A light card with a soft shadow, two beamed eighth notes in blue.
convert -size 256x256 xc:none \
  -fill 'rgba(0,0,0,0.22)' -draw 'roundrectangle 26,12 238,252 26,26' \
  -channel A -blur 0x4 +channel \
  -fill '#f7f7f9' -stroke '#9a9aa2' -strokewidth 3 -draw 'roundrectangle 20,6 232,246 24,24' \
  -stroke none -fill '#e4e6ee' -draw 'roundrectangle 34,20 218,170 16,16' \
  -fill '#2f5fb8' \
  -draw 'translate 92,142 rotate -22 ellipse 0,0 25,17 0,360' \
  -draw 'translate 168,126 rotate -22 ellipse 0,0 25,17 0,360' \
  -draw 'rectangle 108,46 118,138' \
  -draw 'rectangle 184,30 194,122' \
  -draw 'polygon 108,46 194,30 194,56 108,72' \
  -strip -depth 8 -define png:exclude-chunks=date,time -define png:color-type=6 \
  "$out"
ls -l "$out"
