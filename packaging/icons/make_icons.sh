#!/bin/sh
# Makes the studio's icon at the hicolor theme's sizes with the ffmpeg program (Debian package
# ffmpeg): the sample demo's logo ring, its colour turning with the angle, glowing on a dark
# disc. Drawn once at 1024 x 1024 and scaled down, so the small sizes are smooth rather than
# sampled.
#
#   packaging/icons/make_icons.sh [output directory]     (default: packaging/icons/hicolor)
set -eu
out=${1:-packaging/icons/hicolor}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# In units of the 1024 picture: the disc's radius 480, the ring's 300, the glow's width 60.
r='hypot(X-512,Y-512)'
a='atan2(Y-512,X-512)'
glow="exp(-pow(($r-300)/60,2))"
disc="clip(480.5-$r,0,1)"
ffmpeg -v error -nostdin -y -f lavfi \
  -i "nullsrc=size=1024x1024:rate=1:duration=1,format=rgba,geq=\
r='clip(18+$glow*(128+127*cos($a)),0,255)':\
g='clip(20+$glow*(128+127*cos($a+2.094)),0,255)':\
b='clip(34+$glow*(128+127*cos($a+4.189)),0,255)':\
a='255*$disc'" -frames:v 1 "$work/icon.png"

for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$out/${size}x${size}/apps"
  ffmpeg -v error -nostdin -y -i "$work/icon.png" -vf "scale=$size:$size:flags=lanczos" \
    -frames:v 1 "$out/${size}x${size}/apps/qvnstudio.png"
done
