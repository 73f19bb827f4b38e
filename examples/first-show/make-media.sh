#!/usr/bin/env bash
# Makes the pictures and the music of the example show in its own folder
# (or in the folder given): ImageMagick for the pictures, sox for the tune.
# Deterministic: the same files on every run.
set -euo pipefail
out=${1:-$(dirname "$0")}
mkdir -p "$out/Glass"
cd "$out"

# Title background: a dusk gradient with a soft sun.
convert -size 800x450 gradient:'#1b2a4a'-'#d9825b' \
  \( -size 800x450 xc:none -fill '#ffd27a' -draw 'circle 600,330 600,250' -blur 0x12 \) \
  -composite -quality 92 background.jpg

# A "photo": hills under a sky, framed by the show.
convert -size 320x200 gradient:'#7ec8f0'-'#e8f4fb' \
  -fill '#3f7d3a' -draw 'ellipse 80,210 180,70 0,360' \
  -fill '#2e6230' -draw 'ellipse 260,215 170,60 0,360' \
  -fill white -draw 'ellipse 120,50 40,14 0,360' -draw 'ellipse 150,44 30,12 0,360' \
  photo.png

# A three-frame animation: a dot walking across.
convert -delay 30 -size 60x60 \
  \( xc:'#202830' -fill '#f0c040' -draw 'circle 12,30 12,20' \) \
  \( xc:'#202830' -fill '#f0c040' -draw 'circle 30,30 30,20' \) \
  \( xc:'#202830' -fill '#f0c040' -draw 'circle 48,30 48,20' \) \
  -loop 0 walk.gif

# A preset button style: 30 x 40 state pictures cut into 10-pixel borders.
convert -size 30x40 gradient:'#5b8fd8'-'#2d5aa0' Glass/n.png
convert -size 30x40 gradient:'#7fb0f0'-'#3f70c0' Glass/h.png
convert -size 30x40 gradient:'#2d5aa0'-'#5b8fd8' Glass/c.png
{
  for state in NormalState:n HoverState:h ClickState:c; do
    echo "[${state%%:*}]"
    pic=${state##*:}.png
    echo "LeftTop=$pic,0,0,10,10"; echo "Top=$pic,10,0,20,10"; echo "RightTop=$pic,20,0,30,10"
    echo "Left=$pic,0,10,10,30"; echo "Center=$pic,10,10,20,30"; echo "Right=$pic,20,10,30,30"
    echo "LeftBottom=$pic,0,30,10,40"; echo "Bottom=$pic,10,30,20,40"; echo "RightBottom=$pic,20,30,30,40"
  done
  printf '[TextParams]\nColor=255,255,255\nBtnOffset=20\nBtnMinWidth=0\n'
} > Glass/btn.ini

# Twelve seconds of a quiet two-note tune for the music track.
if command -v sox >/dev/null; then
  sox -n -r 44100 -c 2 -b 16 note-a.wav synth 3 sine 440 vol 0.2
  sox -n -r 44100 -c 2 -b 16 note-b.wav synth 3 sine 554.37 vol 0.2
  sox note-a.wav note-b.wav note-a.wav note-b.wav tune.wav fade t 0.5 12 1
  rm -f note-a.wav note-b.wav
fi
