#!/bin/sh
# Cuts on the beat: renders a demo's video with its music (`qvnplay --video`, headless) and lists
# each hard cut of its pictures with the nearest kick heard in its own sound track; exit status
# 1 when a cut lies further than one frame from every kick.
#
#   bench/cuts_on_beats.sh [QVNPLAY] [SCRIPT]
#
# Needs: a built qvnplay (default build-ci/player/qvnplay, else build/player/qvnplay) and, beside
# it in the same build tree, bench/bench_cuts_on_beats (built with the tests and benchmarks); a
# GL driver EGL can open without a display (Mesa). BENCH_CUTS_KEEP=FILE.mp4 keeps the video.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/find_qvnplay.sh"
script=${2:-$root/examples/demo/data/demo.txt}
measure=$(dirname "$(dirname "$qvnplay")")/bench/bench_cuts_on_beats
[ -x "$measure" ] || { echo "skipped: no $measure (build the benchmarks with the tests)"; exit 0; }
export EGL_PLATFORM=surfaceless SDL_AUDIODRIVER=dummy

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
video=${BENCH_CUTS_KEEP:-$work/demo.mp4}
"$qvnplay" --video "$video" "$script" >/dev/null
"$measure" "$video"
