#!/bin/sh
# Music loading: the audio layer's load of a 5-minute 128 kbit/s MP3 (what the MUSIC effect
# does when a demo loads) against the mpg123 program decoding the same file (`mpg123 -q -t`),
# with the ratio of their times and the peak resident memory of the load.
#
#   bench/music_load.sh [BUILD_DIR]
#
# Needs: bench_music_load built in BUILD_DIR (default build-ci, else build), the mpg123 program
# (Debian package mpg123) and /usr/bin/time for its figures; skips what is missing. Each time
# is the best of RUNS runs (default 3).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
if [ -z "$build" ]; then
    for candidate in "$root/build-ci" "$root/build"; do
        if [ -x "$candidate/bench/bench_music_load" ]; then build=$candidate; break; fi
    done
fi
tool=${build:+$build/bench/bench_music_load}
if [ -z "$tool" ] || [ ! -x "$tool" ]; then
    echo "skipped: bench_music_load is not built (cmake --build BUILD --target bench_music_load)"
    exit 0
fi
runs=${RUNS:-3}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
song=$dir/song.mp3
"$tool" --write "$song" 300

best=""
i=0
while [ "$i" -lt "$runs" ]; do
    line=$("$tool" "$song")
    took=$(echo "$line" | awk '{ print $2 }')
    if [ -z "$best" ] || awk "BEGIN { exit !($took < $best) }"; then best=$took; best_line=$line; fi
    i=$((i + 1))
done
echo "layer:  $best_line"

if ! command -v mpg123 > /dev/null || [ ! -x /usr/bin/time ]; then
    echo "skipped the comparison: the mpg123 program or /usr/bin/time is missing"
    exit 0
fi
program=""
i=0
while [ "$i" -lt "$runs" ]; do
    /usr/bin/time -f "%e %M" -o "$dir/time" mpg123 -q -t "$song"
    took=$(awk '{ print $1 }' "$dir/time")
    if [ -z "$program" ] || awk "BEGIN { exit !($took < $program) }"; then
        program=$took
        program_kb=$(awk '{ print $2 }' "$dir/time")
    fi
    i=$((i + 1))
done
echo "mpg123 -q -t: $program s, peak resident $(awk "BEGIN { printf \"%.1f\", $program_kb / 1024 }") MB"
awk "BEGIN { printf \"ratio layer / mpg123: %.2f\n\", $best / $program }"
