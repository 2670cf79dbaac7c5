#!/bin/sh
# Frame export against rendering alone: times `qvnplay --frames` (render, read back, write a
# TGA per frame) and `qvnplay --bench` (render only) over the same demo, and prints their ratio
# and the share of the export spent outside rendering. Each is the best of RUNS runs (default 1).
#
#   bench/frames_vs_bench.sh [QVNPLAY] [SCRIPT]
#
# Needs: a built qvnplay (default build-ci/player/qvnplay, else build/player/qvnplay), a GL
# driver EGL can open without a display (Mesa), bc, and date with %N. The frames go to a temporary
# directory that is removed afterwards.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/find_qvnplay.sh"
script=${2:-$root/examples/demo/data/demo.txt}
runs=${RUNS:-1}
command -v bc > /dev/null || { echo "skipped: bc is not installed"; exit 0; }
export EGL_PLATFORM=surfaceless SDL_AUDIODRIVER=dummy

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

now() { date +%s.%N; }
# best_of COMMAND...: the shortest wall time of $runs runs, in seconds.
best_of() {
    best=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        rm -rf "$out/frames"
        start=$(now)
        "$@" > "$out/log" 2>&1 || { cat "$out/log"; echo "failed: $*"; exit 1; }
        took=$(echo "$(now) - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
        i=$((i + 1))
    done
    echo "$best"
}

frames=$(best_of "$qvnplay" --headless --frames "$out/frames" "$script")
count=$(ls "$out/frames" | wc -l)
bench=$(best_of "$qvnplay" --bench "$script")
tail -n 1 "$out/log"
echo "qvnplay --frames: $count frames in $(printf %.2f "$frames") s"
echo "qvnplay --bench:  $(printf %.2f "$bench") s"
echo "ratio --frames / --bench: $(printf %.2f "$(echo "$frames / $bench" | bc -l)")"
echo "outside rendering: $(printf %.1f "$(echo "100 * ($frames - $bench) / $frames" | bc -l)") % of the export"
