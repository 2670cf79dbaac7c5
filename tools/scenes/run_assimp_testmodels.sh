#!/usr/bin/env bash
# Runs qvnexport over every model of Debian's assimp-testmodels package whose extension Assimp
# reads, each with a time limit, then loads every converted scene through the engine (text,
# binary cache, runtime scene) with qvn_scene_check. Sorts the outcomes: converted and loaded,
# refused with a message (exit 1), or failed otherwise (a crash, a hang, a refusal without a
# message, a converted scene the engine cannot load). Not part of the test suite: it takes
# minutes.
#
#   tools/scenes/run_assimp_testmodels.sh [QVNEXPORT] [MODELS_DIR] [SCENE_CHECK]
#
# Defaults: build/exporter/qvnexport, /usr/share/assimp/models and
# build/tools/scenes/qvn_scene_check. Exit status 1 when any model failed otherwise, so that a
# crash or a hang never goes unnoticed.
set -uo pipefail

qvnexport=${1:-build/exporter/qvnexport}
models=${2:-/usr/share/assimp/models}
scene_check=${3:-build/tools/scenes/qvn_scene_check}
limit=${QVN_MODEL_TIME_LIMIT:-120}

[ -x "$qvnexport" ] || { echo "no qvnexport at $qvnexport (build it first)" >&2; exit 2; }
[ -x "$scene_check" ] || { echo "no qvn_scene_check at $scene_check (build it first)" >&2; exit 2; }
scene_check=$(realpath "$scene_check")
[ -d "$models" ] || { echo "no models in $models (apt-get install assimp-testmodels)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

extensions=$("$qvnexport" --formats | tr '\n' '|')
converted=0 refused=0 failed=0
: > "$work/refused.txt"
: > "$work/failed.txt"

while IFS= read -r -d '' model; do
    name=${model##*/}
    extension=$(printf '%s' "${name#*.}" | tr 'A-Z' 'a-z')
    extension=${extension##*.}
    case "|$extensions" in *"|$extension|"*) ;; *) continue ;; esac
    out="$work/out.txt"
    rm -f "$work"/out.* "$work"/*.png "$work"/*.jpg 2>/dev/null
    message=$(timeout "$limit" "$qvnexport" --quiet "$model" "$out" 2>&1)
    status=$?
    relative=${model#"$models"/}
    if [ $status -eq 0 ] && [ -s "$out" ]; then
        message=$(cd "$work" && timeout "$limit" "$scene_check" "$out" 2>&1)
        status=$?
    fi
    if [ $status -eq 0 ] && [ -s "$out" ]; then
        converted=$((converted + 1))
    elif [ $status -eq 1 ] && [ -n "$message" ]; then
        refused=$((refused + 1))
        printf '%s\t%s\n' "$relative" "$(printf '%s' "$message" | head -n 1)" >> "$work/refused.txt"
    else
        failed=$((failed + 1))
        reason="exit status $status"
        [ $status -eq 124 ] && reason="no result within ${limit}s"
        [ $status -gt 128 ] && [ $status -ne 124 ] && reason="killed by signal $((status - 128))"
        printf '%s\t%s\t%s\n' "$relative" "$reason" "$(printf '%s' "$message" | tail -n 1)" >> "$work/failed.txt"
    fi
done < <(find "$models" -type f -print0 | sort -z)

echo "converted and loaded: $converted"
echo "refused with a message: $refused"
echo "failed otherwise: $failed"
if [ "$refused" -gt 0 ]; then
    echo
    echo "Refused, by reason:"
    # The reason without the file name, so that alike refusals count together.
    cut -f2 "$work/refused.txt" | sed -E 's/^qvnexport: [^:]*(: | cannot be read: )//' | sort | uniq -c | sort -rn
    echo
    echo "Refused models:"
    cat "$work/refused.txt"
fi
if [ "$failed" -gt 0 ]; then
    echo
    echo "Failed models:"
    cat "$work/failed.txt"
    exit 1
fi
exit 0
