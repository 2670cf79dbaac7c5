#!/bin/sh
# Releasing a demo: how long qvnpack takes on the sample demo and how large the release is, and
# how long the packed demo takes to its first frame against the unpacked one (`qvnplay --frame 0
# --out`, best of 3 each, the ratio printed).
#
#   bench/pack.sh [QVNPACK]
#
# Needs: a built qvnpack (default build-ci/release/qvnpack, else build/release/qvnpack) with its
# qvnplay, a GL driver EGL can open without a display (Mesa), bc, and date with %N. The sample
# is copied to a temporary directory (packing writes its scene caches) removed afterwards.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
qvnpack=${1:-}
if [ -z "$qvnpack" ]; then
    for candidate in "$root/build-ci/release/qvnpack" "$root/build/release/qvnpack"; do
        if [ -x "$candidate" ]; then qvnpack=$candidate; break; fi
    done
fi
if [ -z "$qvnpack" ] || [ ! -x "$qvnpack" ]; then
    echo "skipped: no qvnpack built (give its path as the first argument)"
    exit 0
fi
command -v bc > /dev/null || { echo "skipped: bc is not installed"; exit 0; }
export EGL_PLATFORM=surfaceless SDL_AUDIODRIVER=dummy

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/examples/demo" "$work/demo"
# Caches built once beforehand, so the unpacked start is not charged for converting scenes.
"$qvnpack" "$work/demo" "$work/warm" > /dev/null 2>&1 || { echo "failed: qvnpack"; exit 1; }

now() { date +%s.%N; }
# best_of RUNS COMMAND...: the shortest wall time in seconds, in $best.
best_of() {
    runs=$1
    shift
    best=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        start=$(now)
        "$@" > "$work/log" 2>&1 || { cat "$work/log"; echo "failed: $*"; exit 1; }
        took=$(echo "$(now) - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
        i=$((i + 1))
    done
}

pack_once() {
    rm -rf "$work/release"
    "$qvnpack" "$work/demo" "$work/release"
}
best_of 3 pack_once
pack_time=$best
zip_bytes=$(wc -c < "$work/release/data.zip")
data_bytes=$(du -sb "$work/demo/data" | cut -f1)
release_bytes=$(du -sb "$work/release" | cut -f1)

packed_start() { (cd "$work/release" && ./qvnplay --frame 0 --out "$work/packed.tga" \
                    --archive data.zip data/demo.txt); }
unpacked_start() { "$work/release/qvnplay" --frame 0 --out "$work/unpacked.tga" \
                    "$work/demo/data/demo.txt"; }
best_of 3 packed_start
packed=$best
best_of 3 unpacked_start
unpacked=$best
cmp -s "$work/packed.tga" "$work/unpacked.tga" || echo "warning: the first frames differ"

printf 'pack time            %.3f s (best of 3)\n' "$pack_time"
printf 'data.zip             %d bytes (data folder %d bytes)\n' "$zip_bytes" "$data_bytes"
printf 'release folder       %d bytes (with the player)\n' "$release_bytes"
printf 'first frame, packed  %.3f s\n' "$packed"
printf 'first frame, unpacked %.3f s\n' "$unpacked"
printf 'packed / unpacked    %.3f\n' "$(echo "$packed / $unpacked" | bc -l)"
