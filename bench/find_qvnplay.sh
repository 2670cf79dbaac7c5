# Sourced by the benchmark scripts: sets `qvnplay` to the program given as the first argument,
# else to the first one built (build-ci/, then build/), and stops the script with "skipped"
# when there is none. Expects `root` to be the top of the tree.
qvnplay=${1:-}
if [ -z "$qvnplay" ]; then
    for candidate in "$root/build-ci/player/qvnplay" "$root/build/player/qvnplay"; do
        if [ -x "$candidate" ]; then qvnplay=$candidate; break; fi
    done
fi
if [ -z "$qvnplay" ] || [ ! -x "$qvnplay" ]; then
    echo "skipped: no qvnplay built (give its path as the first argument)"
    exit 0
fi
