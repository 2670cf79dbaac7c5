#!/usr/bin/env bash
# The Debian package on a clean Debian 12 machine: makes the package of the build tree with
# CPack, then in a minimal Debian 12 root (debootstrap minbase, plus man-db to read the pages
# with) installs it with `apt-get install ./qvnstudio_VERSION_amd64.deb`, which must bring in
# everything it needs, and as a user who is not root checks that qvnplay --check and --frame
# work on the installed sample demo (its scene caches going to that user's cache folder), that
# the studio opens on a virtual X server from the desktop entry's command line, and that
# `man qvnplay` shows the page; then `apt-get remove --purge` must leave none of the package's
# files.
#
# Usage: clean_root_test.sh BUILD_DIR SOURCE_DIR VERSION
#
# Exit status: 0 passed, 1 failed, 77 skipped (no root, no private mount namespace, no
# reachable Debian mirror); the reason is printed.
#
# The root is made and cached as the release's clean-root tests make theirs
# (release/tests/debian_root.sh) and stays as cached: the checks run on an overlay of it that
# goes away with the test. The packages apt downloads are kept in $cache_dir/apt-archives-debian12
# for the next run.
#
# Sections: settings; the package; the root; the checks inside it.
set -euo pipefail

# --- settings ---

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

skip() {
  echo "SKIPPED: $*"
  exit 77
}

[ $# -eq 3 ] || fail "usage: $0 BUILD_DIR SOURCE_DIR VERSION"
build=$(readlink -f "$1")
source_dir=$(readlink -f "$2")
version=$3
[ "$(id -u)" -eq 0 ] || skip "the clean-root check needs root (chroot, mounts, apt-get in the root)"
for tool in debootstrap unshare chroot xvfb-run flock cpack dpkg-deb; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh installs it)"
done
unshare -m --propagation private true 2>/dev/null ||
  skip "this machine cannot make a private mount namespace (unshare -m fails; a container?)"
grep -qw overlay /proc/filesystems ||
  skip "this machine's kernel has no overlay file system to lay over the cached root"

cache_dir=${QVN_TEST_CACHE:-/var/cache/qvnstudio-tests}
suite=bookworm
debian=12
packages=(man-db)
key=$( (echo "$suite package"; printf '%s\n' "${packages[@]}") | sha256sum | cut -c1-16)
root="$cache_dir/debian$debian-$key"

work=$(mktemp -d /tmp/qvn-clean-root.XXXXXX)
trap 'rm -rf "$work"' EXIT

# --- the package ---

(cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) || {
  tail -n 30 "$work/cpack.log" >&2
  fail "cpack could not make the package of $build"
}
deb=$work/cpack/qvnstudio_${version}_amd64.deb
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work/cpack")"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] ||
  fail "the package's version is $(dpkg-deb --field "$deb" Version), not $version"
mkdir -p "$work/pkg"
cp "$deb" "$work/pkg/"
# Every path the package holds, for the purge's check.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$' | grep -vx / \
  >"$work/pkg/contents"

# --- the root ---

# shellcheck source=release/tests/debian_root.sh
source "$source_dir/release/tests/debian_root.sh"
make_cached_root
echo "Debian $debian root: $root"
archives=$cache_dir/apt-archives-debian$debian
mkdir -p "$archives/partial"
# apt locks the download cache for itself: two build trees running this test at once take
# turns instead of failing on the other's lock.
exec 8>"$cache_dir/.lock-apt-archives-debian$debian"
flock 8

# --- the checks inside it ---

cat >"$work/checks.sh" <<'CHECKS'
set -uo pipefail
export LC_ALL=C DEBIAN_FRONTEND=noninteractive
version=$1
deb=/tmp/pkg/$(basename /tmp/pkg/*.deb)
demo=/usr/share/qvnstudio/examples/demo/data/demo.txt

if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "$deb"; } >/tmp/apt.log 2>&1; then
  tail -n 40 /tmp/apt.log
  echo "FAILED: apt-get install ./$(basename "$deb") in the clean root"
  exit 1
fi
echo "apt-get installed $(basename "$deb") with $(grep -c '^Setting up' /tmp/apt.log) packages set up"

useradd --create-home --shell /bin/bash viewer
as_viewer() {
  # In a sanitizer build, leak findings are the host tests' business; here only the machine is
  # under test.
  setpriv --reuid=viewer --regid=viewer --init-groups env -i PATH=/usr/bin:/bin HOME=/home/viewer \
    LC_ALL=C DISPLAY="$DISPLAY" XAUTHORITY=/tmp/xauthority SDL_AUDIODRIVER=dummy \
    ASAN_OPTIONS=detect_leaks=0 "$@"
}
status=0
check() {  # DESCRIPTION COMMAND...: runs the command as the viewer, its output kept in /tmp/out
  local what=$1
  shift
  if ! as_viewer "$@" >/tmp/out 2>&1; then
    cat /tmp/out
    echo "FAILED: $what"
    status=1
    return 1
  fi
  echo "ok: $what"
}

check "qvnplay --version" bash -c '[ "$(qvnplay --version)" = "qvnplay '"$version"'" ]'
check "qvnplay --check of the installed sample demo" \
  env EGL_PLATFORM=surfaceless qvnplay --check "$demo"
check "qvnplay --frame of the installed sample demo" \
  env EGL_PLATFORM=surfaceless qvnplay --frame 17 --out /home/viewer/still.tga "$demo"
check "a frame written" test -s /home/viewer/still.tga
check "the scene caches in the viewer's cache folder" \
  bash -c '[ -n "$(find /home/viewer/.cache/qvnstudio -iname "*.qvn" -print -quit)" ]'
[ -z "$(find /usr/share/qvnstudio -iname '*.qvn' -print -quit)" ] ||
  { echo "FAILED: scene caches were written into the installed demo"; status=1; }

# The menu starts the desktop entry's Exec line, without a file (%f drops out) or with one. A
# studio that cannot start (no platform plug-in, no OpenGL) exits at once; one still open after
# some seconds came up, and is ended then. With a demo loaded it does not end on TERM (SDL's
# sound output takes that signal for its own quit event, which the studio does not read), so
# it is killed.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/qvnstudio.desktop)
for opened in "" "$demo"; do
  command_line=${exec_line//%f/$opened}
  as_viewer timeout -s KILL 10 $command_line >/tmp/studio.log 2>&1
  started=$?
  if [ $started -ne 124 ] && [ $started -ne 137 ]; then
    cat /tmp/studio.log
    echo "FAILED: the studio from the menu's command line \"$command_line\" did not stay up" \
      "(status $started)"
    status=1
  else
    echo "ok: the studio stayed up from the menu's command line \"$command_line\""
  fi
done

check "man qvnplay shows the page" bash -c 'MANPAGER=cat MANWIDTH=80 man qvnplay | grep -q "^QVNPLAY(1)"' &&
  head -n 5 /tmp/out

if ! apt-get remove --purge -y -q qvnstudio >/tmp/remove.log 2>&1; then
  tail -n 20 /tmp/remove.log
  echo "FAILED: apt-get remove --purge qvnstudio"
  exit 1
fi
left=0
while IFS= read -r path; do
  [ -e "$path" ] || continue
  # A folder another package also holds (/usr/share/man/man1) stays, and is not ours.
  if [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  echo "left after the purge: $path"
  left=1
done </tmp/pkg/contents
[ $left -eq 0 ] || { echo "FAILED: apt-get remove --purge left the package's files"; status=1; }
[ $left -ne 0 ] || echo "ok: apt-get remove --purge left none of the package's $(wc -l </tmp/pkg/contents) paths"
exit $status
CHECKS

cat >"$work/enter.sh" <<'MOUNTS'
set -euo pipefail
root=$1 work=$2 archives=$3 version=$4
mnt=$work/mnt
mkdir -p "$work/upper" "$work/overlay-work" "$mnt"
mount -t overlay overlay -o "lowerdir=$root,upperdir=$work/upper,workdir=$work/overlay-work" "$mnt"
mount -t proc proc "$mnt/proc"
mount --rbind /dev "$mnt/dev"
mount -t tmpfs tmpfs "$mnt/tmp"
mkdir -p "$mnt/tmp/pkg" "$mnt/tmp/.X11-unix"
mount --bind "$work/pkg" "$mnt/tmp/pkg"
mount --bind "$archives" "$mnt/var/cache/apt/archives"
mount --bind /tmp/.X11-unix "$mnt/tmp/.X11-unix"
cp "$XAUTHORITY" "$mnt/tmp/xauthority"
chmod 644 "$mnt/tmp/xauthority"
cp /etc/resolv.conf "$mnt/etc/resolv.conf"
cp "$work/checks.sh" "$mnt/tmp/checks.sh"
exec chroot "$mnt" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DISPLAY="$DISPLAY" \
  /bin/bash /tmp/checks.sh "$version"
MOUNTS
# Its own display number, away from the GUI tests' and the release roots' (400 + 10 x Debian).
xvfb-run --auto-servernum --server-num=460 --server-args="-screen 0 1280x1024x24 -nolisten tcp" \
  unshare -m --propagation private bash "$work/enter.sh" "$root" "$work" "$archives" "$version" ||
  fail "the package on a clean Debian $debian (see above)"
echo "The package installs, runs and purges cleanly on a clean Debian $debian"
