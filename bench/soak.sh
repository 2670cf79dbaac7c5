#!/bin/sh
# Endurance: renders the demo headless PASSES times over (default 20) with `qvnplay --bench
# --passes`, seeking back to the start before each pass as a loop does, prints the resident
# memory after each pass and says whether it grew by more than 1 % after the second pass.
#
#   bench/soak.sh [QVNPLAY] [SCRIPT]
#
# Needs: a built qvnplay (default build-ci/player/qvnplay, else build/player/qvnplay), a GL
# driver EGL can open without a display (Mesa) and awk. Exit status 1 when the memory grew.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
qvnplay=${1:-}
if [ -z "$qvnplay" ]; then
    for candidate in "$root/build-ci/player/qvnplay" "$root/build/player/qvnplay"; do
        if [ -x "$candidate" ]; then qvnplay=$candidate; break; fi
    done
fi
script=${2:-$root/examples/demo/data/demo.txt}
passes=${PASSES:-20}
if [ -z "$qvnplay" ] || [ ! -x "$qvnplay" ]; then
    echo "skipped: no qvnplay built (give its path as the first argument)"
    exit 0
fi
export EGL_PLATFORM=surfaceless SDL_AUDIODRIVER=dummy

"$qvnplay" --bench --passes "$passes" "$script" | awk '
    { print }
    / resident / { pass = $2 + 0; mb = $4 + 0; if (pass == 2) base = mb; if (mb > top) top = mb; last = mb }
    END {
        if (base == 0) { print "fewer than two passes: nothing to compare"; exit 0 }
        growth = 100 * (top - base) / base
        printf "after pass 2: %.1f MB; highest later: %.1f MB; last: %.1f MB; growth %.2f %%\n", base, top, last, growth
        if (growth > 1) { print "GREW by more than 1 %"; exit 1 }
        print "steady: within 1 %"
    }'
