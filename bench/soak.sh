#!/bin/sh
# Endurance: renders the demo headless PASSES times over (default 20) with `qvnplay --bench
# --passes`, seeking back to the start before each pass as a loop does, prints the resident
# memory after each pass and says whether it grew by more than 1 % after the second pass: the
# last pass against the second (the highest pass between is shown too; the GL driver's pools make
# the figure wander a little from pass to pass).
#
#   bench/soak.sh [QVNPLAY] [SCRIPT]
#
# Needs: a built qvnplay (default build-ci/player/qvnplay, else build/player/qvnplay), a GL
# driver EGL can open without a display (Mesa) and awk. Exit status 1 when the memory grew.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/find_qvnplay.sh"
script=${2:-$root/examples/demo/data/demo.txt}
passes=${PASSES:-20}
export EGL_PLATFORM=surfaceless SDL_AUDIODRIVER=dummy

"$qvnplay" --bench --passes "$passes" "$script" | awk '
    { print }
    / resident / { pass = $2 + 0; mb = $4 + 0; if (pass == 2) base = mb; if (mb > top) top = mb; last = mb }
    END {
        if (base == 0) { print "fewer than two passes: nothing to compare"; exit 0 }
        growth = 100 * (last - base) / base
        printf "after pass 2: %.1f MB; last: %.1f MB (growth %.2f %%); highest: %.1f MB (%.2f %%)\n", base, last, growth, top, 100 * (top - base) / base
        if (growth > 1) { print "GREW by more than 1 %"; exit 1 }
        print "steady: within 1 %"
    }'
