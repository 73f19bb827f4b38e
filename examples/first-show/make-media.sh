#!/usr/bin/env bash
# Makes the pictures, the video and the music of the example show in its own
# folder (or in the folder given): ImageMagick for the pictures, ffmpeg for
# the video clip, sox for the tune.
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

# A four-second clip with its sound for the video slide: a sweeping dusk
# gradient with a block crossing it, over a quiet chord; 640 x 360 at 25
# frames a second, H.264 and AAC, encoded on one thread without version tags
# so that every run writes the same bytes.
ffmpeg -nostdin -v error -y \
  -f lavfi -i "gradients=s=640x360:r=25:d=4:c0=0x1b2a4a:c1=0xd9825b:c2=0xffd27a:c3=0x7ec8f0:n=4:x0=0:y0=0:x1=640:y1=360:speed=0.015:seed=7[g];color=c=0xf0c040:s=80x80:r=25:d=4[b];[g][b]overlay=x=40+t*120:y=140" \
  -f lavfi -i "aevalsrc=0.12*sin(2*PI*330*t)+0.08*sin(2*PI*495*t):s=44100:d=4,afade=t=in:d=0.2,afade=t=out:st=3.7:d=0.3" \
  -threads 1 -c:v libx264 -pix_fmt yuv420p -crf 20 -g 50 -c:a aac -b:a 96k -ac 2 \
  -fflags +bitexact -flags:v +bitexact -flags:a +bitexact clip.mp4

# Twelve seconds of a quiet two-note tune for the music track.
if command -v sox >/dev/null; then
  sox -n -r 44100 -c 2 -b 16 note-a.wav synth 3 sine 440 vol 0.2
  sox -n -r 44100 -c 2 -b 16 note-b.wav synth 3 sine 554.37 vol 0.2
  sox note-a.wav note-b.wav note-a.wav note-b.wav tune.wav fade t 0.5 12 1
  rm -f note-a.wav note-b.wav
fi
