#!/usr/bin/env bash
# Converts the same inputs with two qvnexport builds and compares every file they write, byte for
# byte: the generated test scenes (with and without --skin, at 25 samples a second) and every
# model over 20 kB of Debian's assimp-testmodels whose extension Assimp reads. Meant for changes
# that must not change the output (speed work on the converter or the writer). Not part of the
# test suite: it takes a minute or two.
#
#   tools/scenes/compare_exporter_output.sh OLD_QVNEXPORT NEW_QVNEXPORT [MAKE_SCENES] [MODELS_DIR]
#
# Defaults: build/tools/scenes/qvn_make_scenes and /usr/share/assimp/models. Exit status 1 when
# any output, exit status or message differs.
set -uo pipefail

old=${1:?usage: compare_exporter_output.sh OLD_QVNEXPORT NEW_QVNEXPORT [MAKE_SCENES] [MODELS_DIR]}
new=${2:?usage: compare_exporter_output.sh OLD_QVNEXPORT NEW_QVNEXPORT [MAKE_SCENES] [MODELS_DIR]}
make_scenes=${3:-build/tools/scenes/qvn_make_scenes}
models=${4:-/usr/share/assimp/models}
for program in "$old" "$new" "$make_scenes"; do
    [ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 2; }
done
# Each conversion runs in its own directory, where embedded textures land.
old=$(realpath "$old") new=$(realpath "$new")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/inputs"
"$make_scenes" "$work/inputs" stage hall tunnel spikes forge cube showcase skinned grid 200000 \
    > /dev/null || exit 2

inputs=()
while IFS= read -r -d '' input; do inputs+=("$input"); done < <(
    find "$work/inputs" -maxdepth 1 -name '*.gltf' -print0 | sort -z
    [ -d "$models" ] && find "$models" -type f -size +20k -print0 | sort -z)
extensions=$("$new" --formats | tr '\n' '|')

# Writes OUT/<n>/{out.txt,skin.txt,log} (and any embedded textures) for input number n.
convert() {
    local program=$1 out=$2 n=0 input name extension
    for input in "${inputs[@]}"; do
        n=$((n + 1))
        name=${input##*/}
        extension=$(printf '%s' "${name##*.}" | tr 'A-Z' 'a-z')
        case "|$extensions" in *"|$extension|"*) ;; *) continue ;; esac
        mkdir -p "$out/$n"
        (cd "$out/$n" && "$program" --quiet --fps 25 "$input" out.txt > log 2>&1; echo "$?" >> log
         "$program" --quiet --skin "$input" skin.txt >> log 2>&1; echo "$?" >> log)
    done
}
convert "$old" "$work/old"
convert "$new" "$work/new"

if diff -r "$work/old" "$work/new" > "$work/diff.txt"; then
    echo "$(find "$work/new" -type f | wc -l) files, all identical"
    exit 0
fi
grep -E '^(Only|Binary|diff)' "$work/diff.txt" | head -n 20
exit 1
