#!/bin/sh
# Makes the sample demo's video clip: a plasma that loops seamlessly every 4 seconds, 320x240
# at 25 frames per second, MPEG-4 in AVI, drawn from nothing but formulas by the ffmpeg program
# (Debian package ffmpeg).
#
#   tools/video/make_video.sh [output directory]     (default: examples/demo/data/videos)
set -eu
out=${1:-examples/demo/data/videos}
mkdir -p "$out"
# Each channel is a sum of waves whose time terms turn a whole number of times in 4 seconds.
ffmpeg -v error -nostdin -y -f lavfi \
  -i "nullsrc=size=320x240:rate=25:duration=4,format=rgb24,geq=\
r='128+60*sin(X/23+T*PI/2)+60*sin(hypot(X-160,Y-120)/17-T*PI)':\
g='128+60*sin(Y/19-T*PI/2)+60*sin((X+Y)/29+T*PI)':\
b='128+60*sin(hypot(X-80,Y-60)/13+T*PI/2)+60*cos(X/31-Y/37+T*PI)'" \
  -c:v mpeg4 -q:v 4 -bf 0 -g 25 -pix_fmt yuv420p -an "$out/plasma.avi"
ls -l "$out/plasma.avi"
