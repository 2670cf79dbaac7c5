#!/usr/bin/env bash
# Video export speed: `qvnplay --video` (frames straight from the renderer into libavcodec,
# with the music) against `qvnplay --frames` followed by the ffmpeg program encoding those TGA
# files with the same codec settings (libx264, preset medium, the same CRF, yuv420p; picture
# only, the music would still have to be laid under it). Prints frames per second of both, their
# ratio, and the share of the direct path's time spent outside rendering.
#
# Usage: bench/video_vs_ffmpeg.sh [QVNPLAY] [FROM] [TO]
#   QVNPLAY  default build-ci/player/qvnplay, else build/player/qvnplay (build it Release for
#            figures worth quoting)
#   FROM TO  the stretch of the sample demo, default 5 to 9 seconds
# Needs the ffmpeg program (Debian package ffmpeg) to run; qvnplay itself never calls it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. bench/find_qvnplay.sh
from=${2:-5}
to=${3:-9}
crf=23
demo=examples/demo/data/demo.txt
export EGL_PLATFORM=${EGL_PLATFORM:-surfaceless}

command -v ffmpeg >/dev/null || { echo "the ffmpeg program is needed for the comparison" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

for size in 640x480 1920x1080; do
  range=(--size "$size" --from "$from" --to "$to")

  start=$(now)
  line=$("$qvnplay" --video "$work/direct.mp4" --crf "$crf" "${range[@]}" "$demo" | tail -n 1)
  direct=$(echo "$(now) - $start" | bc -l)
  frames=$(echo "$line" | sed -E 's/.*: ([0-9]+) frames.*/\1/')
  outside=$(echo "$line" | sed -E 's/.*, ([0-9]+)% outside rendering.*/\1/')

  rm -rf "$work/frames"
  start=$(now)
  "$qvnplay" --frames "$work/frames" "${range[@]}" "$demo" 2>/dev/null
  ffmpeg -v error -y -framerate 25 -i "$work/frames/TGA%05d.TGA" -c:v libx264 -preset medium \
    -crf "$crf" -pix_fmt yuv420p "$work/via_tga.mp4"
  via_tga=$(echo "$(now) - $start" | bc -l)

  printf '%-9s %4d frames: --video %6.2f fps (%s%% outside rendering), --frames + ffmpeg %6.2f fps, ratio %.2f\n' \
    "$size" "$frames" "$(echo "$frames / $direct" | bc -l)" "$outside" \
    "$(echo "$frames / $via_tga" | bc -l)" "$(echo "$via_tga / $direct" | bc -l)"
done
