#!/bin/sh
# Seeds the video fuzz corpus: tiny clips in the containers and codecs a demo is likely to use,
# made by the ffmpeg program (Debian package ffmpeg) from its test pattern.
#
#   tools/video/make_fuzz_corpus.sh [output directory]     (default: fuzz/corpus/video)
set -eu
out=${1:-fuzz/corpus/video}
mkdir -p "$out"
clip() {  # name, then encoder options
  name=$1
  shift
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=24x16:rate=10:duration=0.5" "$@" -an "$out/$name"
}
clip raw_bgr24.avi -c:v rawvideo -pix_fmt bgr24
clip mpeg4_gop3.avi -c:v mpeg4 -q:v 8 -g 3 -bf 0
clip mpeg4_bframes.mkv -c:v mpeg4 -q:v 8 -g 4 -bf 2
clip mpeg4_bframes.mp4 -c:v mpeg4 -q:v 8 -g 4 -bf 2
clip ffv1.mkv -c:v ffv1 -pix_fmt bgr0 -g 2
clip mjpeg.avi -c:v mjpeg -q:v 8
clip pal8.gif -pix_fmt pal8
clip raw.y4m -pix_fmt yuv420p
ls -l "$out"
