#!/usr/bin/env bash
# Fails when a folder includes a header from a folder above it (or beside it on the same floor).
#
# The floors, from the bottom: app/ (files, text, diagnostics), gfx/ (the device and pictures),
# shaders/ (materials), video/ (video files) and tracks/
# (sync tracks), runtime/ (effects, scripts, the demo host),
# audio/ and postfx/, then the effect folders (glsl/ among them), then engine/ (the one place
# that knows every effect), then the programs. A file may include its own folder and any folder
# on a lower floor. Test code (any path with a tests/ folder) may also include the shared
# fixtures in tests/ and the data generators in tools/.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A floor=(
  [app]=0
  [gfx]=1
  [shaders]=2 [video]=2 [tracks]=2
  [runtime]=3
  [audio]=4 [postfx]=4
  [effects2d]=5 [scene]=5 [glsl]=5
  [engine]=6
  [player]=7 [studio]=7 [exporter]=7 [release]=7
  [tools]=8
  [bench]=9 [fuzz]=9 [tests]=9
)

status=0
while IFS= read -r file; do
  folder="${file%%/*}"
  if [[ -z "${floor[$folder]+set}" ]]; then
    echo "$file: the folder $folder/ has no floor in scripts/check_layers.sh" >&2
    status=1
    continue
  fi
  is_test=0
  [[ "$file" == */tests/* || "$folder" == tests ]] && is_test=1
  while IFS=: read -r line target; do
    [[ "$target" == "$folder" ]] && continue
    if [[ -z "${floor[$target]+set}" ]]; then
      echo "$file:$line: includes from $target/, which has no floor" >&2
      status=1
      continue
    fi
    (( is_test )) && [[ "$target" == tests || "$target" == tools ]] && continue
    if (( floor[$target] >= floor[$folder] )); then
      echo "$file:$line: $folder/ includes from $target/, which is not below it" >&2
      status=1
    fi
  done < <(grep -noE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z0-9_]+/' "$file" |
             sed -E 's/^([0-9]+):.*"([a-z0-9_]+)\/$/\1:\2/')
done < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' | grep /)

# Inside scene/, the special objects and the renderer's extra passes (scene/objects/) stand
# below the renderer and the 3D scene effect: they draw with scene/draw_context.h, and the
# renderer includes them, never the other way round. Their base knows no kind: the factory
# (scene/objects/object_factory.cpp) is the one place that includes every kind.
while IFS=: read -r file line target; do
  [[ "$file" == */tests/* ]] && continue
  case "$target" in
    scene/scene_renderer.h | scene/scene_effect.h | scene/scene_loader.h)
      echo "$file:$line: scene/objects/ includes $target, which stands above it" >&2
      status=1 ;;
  esac
done < <(git grep -noE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"scene/[a-z0-9_/]+\.h"' \
           -- 'scene/objects/*.h' 'scene/objects/*.cpp' |
           sed -E 's/^([^:]+):([0-9]+):.*"([^"]+)"$/\1:\2:\3/')
while IFS=: read -r file line target; do
  [[ "$target" == scene/objects/special_object.h ]] && continue
  echo "$file:$line: the special objects' base includes $target, a kind of its own" >&2
  status=1
done < <(git grep -noE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"scene/objects/[a-z0-9_]+\.h"' \
           -- scene/objects/special_object.h scene/objects/special_object.cpp |
           sed -E 's/^([^:]+):([0-9]+):.*"([^"]+)"$/\1:\2:\3/')

if (( status == 0 )); then echo "layers: every include points down"; fi
exit $status
