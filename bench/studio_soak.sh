#!/bin/sh
# Endurance of the studio: the real main window on a copy of the sample demo, through CYCLES
# play-stop-seek cycles (default 20) with bench_studio_soak on a virtual X server. Prints the
# resident memory after each cycle and says whether it grew by more than 1 % after the second
# cycle: the last cycle against the second (the highest cycle between is shown too), as
# bench/soak.sh judges qvnplay's passes.
#
#   bench/studio_soak.sh [BENCH_STUDIO_SOAK] [DEMO_DIR]
#
# Needs: a built bench_studio_soak (default build-ci/bench/bench_studio_soak, else
# build/bench/bench_studio_soak), Xvfb and xauth, a GL driver (Mesa) and awk. Exit status 1 when the
# memory grew.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-}
if [ -z "$program" ]; then
  for candidate in "$root/build-ci/bench/bench_studio_soak" "$root/build/bench/bench_studio_soak"; do
    if [ -x "$candidate" ]; then program=$candidate; break; fi
  done
fi
if [ -z "$program" ] || [ ! -x "$program" ]; then
  echo "studio_soak.sh: no bench_studio_soak built (cmake --build build-ci --target bench_studio_soak)" >&2
  exit 2
fi
demo=${2:-$root/examples/demo}
cycles=${CYCLES:-20}
export SDL_AUDIODRIVER=dummy

# The pipe would hide the program's failure: its status goes through a file.
status_file=$(mktemp)
trap 'rm -f "$status_file"' EXIT
{
  set +e
  sh "$root/tests/support/with_xvfb.sh" -s "-screen 0 1280x1024x24 -nolisten tcp" \
    "$program" --cycles "$cycles" "$demo"
  echo $? > "$status_file"
} | awk '
    { print; fflush() }
    / resident / && $1 == "cycle" { cycle = $2 + 0; mb = $4 + 0; if (cycle == 2) base = mb; if (mb > top) top = mb; last = mb }
    END {
        if (base == 0) { print "fewer than two cycles: nothing to compare"; exit 0 }
        growth = 100 * (last - base) / base
        printf "after cycle 2: %.1f MB; last: %.1f MB (growth %.2f %%); highest: %.1f MB (%.2f %%)\n", base, last, growth, top, 100 * (top - base) / base
        if (growth > 1) { print "GREW by more than 1 %"; exit 1 }
        print "steady: within 1 %"
    }' || exit 1
program_status=$(cat "$status_file")
if [ "$program_status" != 0 ]; then
  echo "studio_soak.sh: bench_studio_soak failed (status $program_status)" >&2
  exit 1
fi
