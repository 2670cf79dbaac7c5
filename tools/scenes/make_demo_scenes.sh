#!/bin/sh
# Regenerates the sample demo's 3D scenes (examples/demo/data/scenes/) from the procedural glTF
# generator through qvnexport, and drops their binary caches so that the next load converts the
# new text.
#   tools/scenes/make_demo_scenes.sh [BUILD_DIR]     (default: build)
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
data=$top/examples/demo/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/tools/scenes/qvn_make_scenes" "$work" stage hall tunnel spikes forge
mkdir -p "$data/scenes"
for scene in stage hall tunnel spikes forge; do
    # 25 samples a second: the demo's frame rate.
    "$build/exporter/qvnexport" --fps 25 "$work/$scene.gltf" "$data/scenes/$scene.txt"
    rm -f "$data/scenesbin/$scene.QVN"
done
# The scenes' textures are the demo's own, made by tools/textures.
for texture in rock.tga gradient.tga checker.tga spark.tga; do
    test -f "$data/textures/$texture" || { echo "missing $data/textures/$texture" >&2; exit 1; }
done
