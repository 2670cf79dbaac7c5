#!/usr/bin/env bash
# The installed layout: `cmake --install` of the build tree into a temporary prefix gives the
# programs, the plug-in, the sample demo, the desktop entry, the icons and the manual pages
# where cmake/QvnInstall.cmake says, and the installed programs work from there alone: every
# --version says the project's version, qvnexport converts a scene with the installed plug-in,
# and qvnplay checks and renders the installed sample demo, read-only as a package leaves it,
# by a user who cannot write it, with its scene caches going to that user's cache folder. The
# frame is the build tree's, byte for byte, and the installed qvnpack makes a release of the
# demo that loads. Where this machine can hide the build and source trees (root, a private
# mount namespace), the installed programs run with both hidden.
#
# Usage: install_layout_test.sh BUILD_DIR SOURCE_DIR VERSION MAKE_SCENES
#   MAKE_SCENES: qvn_make_scenes of the build tree (tools/scenes), for a scene to convert.
# Exit status: 0 passed, 1 failed (the reason is printed).
#
# Sections: the install; the files; the programs from the prefix.
set -euo pipefail

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

[ $# -eq 4 ] || fail "usage: $0 BUILD_DIR SOURCE_DIR VERSION MAKE_SCENES"
build=$(readlink -f "$1")
source_dir=$(readlink -f "$2")
version=$3
make_scenes=$(readlink -f "$4")
for tool in desktop-file-validate man readelf; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh installs it)"
done

work=$(mktemp -d /tmp/qvn-install-layout.XXXXXX)
chmod 755 "$work"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
prefix=$work/usr

# --- the install ---

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  fail "cmake --install into $prefix failed"
}

# --- the files ---

expected=(
  bin/qvnstudio bin/qvnplay bin/qvnpack bin/qvnexport
  lib/qvnstudio/qvnExporter.flx
  share/qvnstudio/examples/demo/data/demo.txt
  share/applications/qvnstudio.desktop
)
for program in qvnstudio qvnplay qvnpack qvnexport; do
  expected+=("share/man/man1/$program.1.gz")
done
sizes=(16 22 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/qvnstudio.png")
done
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || fail "the install has no $file"
done
for program in qvnstudio qvnplay qvnpack qvnexport; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done

# Every file of the source's sample demo, and nothing else: no caches of this machine's runs,
# no dot files (which belong to the tools around the tree).
(cd "$source_dir/examples/demo" && git ls-files 2>/dev/null || find . -type f -printf '%P\n') |
  grep -Ev '(^|/)\.' | sort >"$work/demo.expected"
(cd "$prefix/share/qvnstudio/examples/demo" && find . -type f -printf '%P\n') | sort >"$work/demo.installed"
diff "$work/demo.expected" "$work/demo.installed" >"$work/demo.diff" || {
  cat "$work/demo.diff" >&2
  fail "the installed sample demo is not the source's (< missing, > extra)"
}

desktop-file-validate "$prefix/share/applications/qvnstudio.desktop" ||
  fail "share/applications/qvnstudio.desktop does not pass desktop-file-validate"
grep -qx 'Exec=qvnstudio %f' "$prefix/share/applications/qvnstudio.desktop" ||
  fail "the desktop entry does not start qvnstudio with the file opened"

# A PNG's width and height are the big-endian words at bytes 16 and 20.
for size in "${sizes[@]}"; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/qvnstudio.png
  read -r width height < <(od -An -tu1 -j16 -N8 "$icon" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [ "$width x $height" = "$size x $size" ] || fail "$icon is $width x $height, not $size x $size"
done

# Each page renders with its name, its synopsis and, from --help, its options.
for program in qvnstudio qvnplay qvnpack qvnexport; do
  page=$(MANWIDTH=100 man -l "$prefix/share/man/man1/$program.1.gz" 2>"$work/man.err") ||
    { cat "$work/man.err" >&2; fail "man cannot show $program.1.gz"; }
  for want in "^NAME" "^SYNOPSIS" "$program -" "--help" "--version"; do
    grep -q -- "$want" <<<"$page" || fail "the manual page of $program has no \"$want\""
  done
done

# Nothing points back into the build tree: no run path (the libraries are the system's) but the
# player's own lib/, which the releases qvnpack makes of it need.
run_path() {
  readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\1 \2/p'
}
for file in "$prefix"/bin/* "$prefix/lib/qvnstudio/qvnExporter.flx"; do
  want=
  [ "$(basename "$file")" != qvnplay ] || want='RPATH $ORIGIN/lib'
  [ "$(run_path "$file")" = "$want" ] ||
    fail "$file has the run path \"$(run_path "$file")\", not \"$want\""
done

# --- the programs from the prefix ---

mkdir -p "$work/input"
"$make_scenes" "$work/input" cube >/dev/null || fail "qvn_make_scenes could not write the cube"
# What the build tree renders, to compare the installed player's frame with.
frame_time=17
EGL_PLATFORM=surfaceless "$build/player/qvnplay" --frame $frame_time --out "$work/build.tga" \
  "$source_dir/examples/demo/data/demo.txt" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the build tree's qvnplay cannot render the sample demo"; }

# As a package leaves it: owned by root, nobody else may write it.
demo=$prefix/share/qvnstudio/examples/demo
chmod -R a-w "$demo"

cat >"$work/checks.sh" <<'CHECKS'
set -uo pipefail
prefix=$1 version=$2 work=$3 frame_time=$4
export HOME=$work/home XDG_CACHE_HOME=$work/home/cache XDG_CONFIG_HOME=$work/home/config
export EGL_PLATFORM=surfaceless LC_ALL=C
# In a sanitizer build, leak findings are the host tests' business (with their suppressions,
# which lie in the hidden source tree); here only the installed layout is under test.
export ASAN_OPTIONS=detect_leaks=0
unset LSAN_OPTIONS
mkdir -p "$HOME"
cd "$HOME"
status=0
for program in qvnstudio qvnplay qvnpack qvnexport; do
  line=$(env -u DISPLAY "$prefix/bin/$program" --version)
  [ "$line" = "$program $version" ] ||
    { echo "FAILED: $program --version says \"$line\", not \"$program $version\""; status=1; }
done
"$prefix/bin/qvnexport" --quiet "$work/input/cube.gltf" "$HOME/cube.txt" ||
  { echo "FAILED: the installed qvnexport cannot convert a scene"; status=1; }
[ -s "$HOME/cube.txt" ] || { echo "FAILED: the installed qvnexport wrote no scene"; status=1; }
demo=$prefix/share/qvnstudio/examples/demo
"$prefix/bin/qvnplay" --check "$demo/data/demo.txt" >check.log 2>&1 ||
  { cat check.log; echo "FAILED: qvnplay --check of the installed sample demo"; status=1; }
"$prefix/bin/qvnplay" --frame "$frame_time" --out "$HOME/installed.tga" "$demo/data/demo.txt" \
  >frame.log 2>&1 || { cat frame.log; echo "FAILED: qvnplay --frame of the installed sample demo"; status=1; }
# A release of the read-only demo carries the caches its loads made in the user's cache folder
# as its own data/scenesbin/ files: without them it would have neither caches nor scene texts.
if "$prefix/bin/qvnpack" "$demo" "$HOME/party" --title "Sample Demo" >pack.log 2>&1; then
  (cd "$HOME/party" && ./qvnplay --check --archive data.zip data/demo.txt) >party.log 2>&1 ||
    { tail -n 20 party.log; echo "FAILED: the release of the installed sample demo does not load"; status=1; }
else
  cat pack.log
  echo "FAILED: the installed qvnpack cannot pack the installed sample demo"
  status=1
fi
exit $status
CHECKS

run_checks() {
  bash "$work/checks.sh" "$prefix" "$version" "$work" "$frame_time"
}
if [ "$(id -u)" -eq 0 ]; then
  # Root writes anywhere; the user a package's files are read by cannot.
  chown -R nobody "$work/input"
  mkdir -p "$work/home" && chown nobody "$work/home"
  user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  if unshare -m --propagation private true 2>/dev/null; then
    echo "Running the installed programs with $build and $source_dir hidden"
    export -f run_checks
    export work prefix version frame_time
    unshare -m --propagation private bash -euo pipefail -c '
      mount -t tmpfs -o ro tmpfs "$0"
      [ "$1" = "$0" ] || mount -t tmpfs -o ro tmpfs "$1"
      exec "${@:2}" bash "$work/checks.sh" "$prefix" "$version" "$work" "$frame_time"' \
      "$build" "$source_dir" "${user[@]}" || fail "the installed programs (see above)"
  else
    "${user[@]}" bash "$work/checks.sh" "$prefix" "$version" "$work" "$frame_time" ||
      fail "the installed programs (see above)"
  fi
else
  run_checks || fail "the installed programs (see above)"
fi

[ -z "$(find "$demo" -iname '*.qvn' -print -quit)" ] ||
  fail "rendering the read-only sample demo wrote scene caches into it"
caches=$({ find "$work/home/cache/qvnstudio" -iname '*.qvn' 2>/dev/null || true; } | wc -l)
scenes=$(find "$demo/data/scenes" -name '*.txt' | wc -l)
[ "$caches" -eq "$scenes" ] ||
  fail "$caches scene caches in the user's cache folder for the demo's $scenes scenes"
[ "$(run_path "$work/home/party/qvnplay")" = 'RPATH $ORIGIN/lib' ] ||
  fail "the player of the installed qvnpack's release does not look in its lib/"
cmp "$work/build.tga" "$work/home/installed.tga" ||
  fail "the installed qvnplay's frame at $frame_time s differs from the build tree's"
echo "The installed layout is complete and runs from $prefix alone"
