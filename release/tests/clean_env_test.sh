#!/usr/bin/env bash
# A release folder on a clean Debian machine that has only its GL driver stack and its sound
# servers' client libraries (the README's list): packs the sample demo, then inside a minimal
# root of the given Debian release (debootstrap minbase plus exactly those packages) checks that
# every library of the player and of every library and plug-in bundled in its lib/ resolves,
# that a headless frame matches the same frame rendered on this machine (byte for byte on
# Debian 12, whose driver stack is pinned to this machine's; within a small tolerance on
# Debian 13, whose Mesa is another), and that the party start opens a window on a virtual X
# server (after its set-up dialog came up) and plays the demo's last seconds to its end, the
# window's pixels read back from the X server while it plays: two pictures four seconds apart
# are the host's headless frames of two times four seconds apart.
#
# Usage: clean_env_test.sh SUITE QVNPACK QVNPLAY FRAME_DIFF WINDOW_GRAB SOURCE_DIR
#        [EXTRA_PACKAGE...]
#   SUITE: bookworm (Debian 12) or trixie (Debian 13).
#   FRAME_DIFF: the comparison program of release/tests/frame_diff.cpp.
#   WINDOW_GRAB: qvn_window_grab (tests/support/window_grab.cpp), run on this machine against
#   the X server the root's player draws on.
#   EXTRA_PACKAGE: runtime packages the build needs on top of the README's list (the sanitizer
#   runtimes of a sanitizer build), by their Debian 12 names.
#
# Exit status: 0 passed, 1 failed, 77 skipped (this machine cannot run the check: no root, no
# private mount namespace, as inside a container, or no reachable Debian mirror); the reason is
# printed.
#
# Sections: settings, failure and skip reporting; the package list and the versions to match;
# the cached root (built once per suite, package list and version set); the release and the
# host's frame; the checks inside the root.
#
# Needs root (chroot, mounts), debootstrap and dpkg-repack (scripts/deps.sh) and the Debian
# mirror this machine's apt uses. The root is cached under $QVN_TEST_CACHE (default
# /var/cache/qvnstudio-tests), shared by every build tree; it is built in a temporary folder and
# renamed into place, so an interrupted build is never reused. Every mount is made in a private
# mount namespace and goes away with it, whichever way the test ends.
set -euo pipefail

# --- settings, failure and skip reporting ---

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

skip() {
  echo "SKIPPED: $*"
  exit 77
}

[ $# -ge 6 ] ||
  fail "usage: $0 SUITE QVNPACK QVNPLAY FRAME_DIFF WINDOW_GRAB SOURCE_DIR [EXTRA_PACKAGE...]"
suite=$1
qvnpack=$(readlink -f "$2")
qvnplay=$(readlink -f "$3")
frame_diff=$(readlink -f "$4")
window_grab=$(readlink -f "$5")
source_dir=$(readlink -f "$6")
shift 6
extra_packages=("$@")
case $suite in
bookworm) debian=12 ;;
trixie) debian=13 ;;
*) fail "SUITE is bookworm or trixie, not $suite" ;;
esac

# The README's commands may be run by a user who may sudo (scripts/deps.sh installs through
# it): the check then runs itself through sudo, without asking for a password mid-suite.
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null && sudo -n true 2>/dev/null ||
    skip "the clean-root check needs root (chroot and mounts): run it as root or with sudo rights"
  exec sudo -n --preserve-env=DISPLAY,XAUTHORITY,QVN_TEST_CACHE,TMPDIR,ASAN_OPTIONS,LSAN_OPTIONS,UBSAN_OPTIONS,EGL_PLATFORM,SDL_AUDIODRIVER \
    bash "$0" "$suite" "$qvnpack" "$qvnplay" "$frame_diff" "$source_dir" "${extra_packages[@]}"
fi
for tool in debootstrap dpkg-repack unshare chroot Xvfb xauth flock sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh installs it)"
done
# Inside a container or a chroot a private mount namespace is often refused; the check cannot
# run there, which says nothing about the release.
unshare -m --propagation private true 2>/dev/null ||
  skip "this machine cannot make a private mount namespace (unshare -m fails; a container?)"

cache_dir=${QVN_TEST_CACHE:-/var/cache/qvnstudio-tests}
frame_time=20

work=$(mktemp -d /tmp/qvn-clean-env.XXXXXX)
trap 'rm -rf "$work"' EXIT

# --- the package list and the versions to match ---

# The README is the one list: the fenced block after the sentence that introduces it.
readme="$source_dir/README.md"
mapfile -t packages < <(awk '
  /^The packages a party machine needs/ { found = 1; next }
  found && /^```/ { if (inside) exit; inside = 1; next }
  inside { for (i = 1; i <= NF; i++) print $i }' "$readme")
[ ${#packages[@]} -gt 0 ] ||
  fail "$readme: no package list (a fenced block after the sentence" \
    "\"The packages a party machine needs\")"
packages+=("${extra_packages[@]}")
# Debian 13 renamed the libraries whose ABI the 64-bit time_t change touched on other
# architectures; apt would pick the new name for the old one, but naming it says what we mean.
if [ "$suite" = trixie ]; then
  for i in "${!packages[@]}"; do
    case ${packages[$i]} in
    libasound2) packages[$i]=libasound2t64 ;;
    esac
  done
fi

# On Debian 12 the root gets exactly this machine's versions of the packages whose libraries
# the release takes from the system (the GL driver stack with everything Mesa loads, the sound
# clients, the C and C++ runtimes), so the two frames come from the same code. Debian 13's are
# its own.
libdir=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
pinned=()
host_versions=
if [ "$suite" = bookworm ]; then
  system=()
  for lib in libEGL_mesa.so.0 libGLX_mesa.so.0 dri/swrast_dri.so libGL.so.1 libEGL.so.1 \
    libOpenGL.so.0 libasound.so.2 libpulse.so.0; do
    [ -e "$libdir/$lib" ] || fail "$libdir/$lib is missing on this machine (scripts/deps.sh)"
    system+=("$libdir/$lib")
  done
  mapfile -t libraries < <(
    for file in "${system[@]}"; do
      echo "$file"
      ldd "$file" | awk '/=> \//{print $3}'
    done | sort -u)
  # One dpkg query for all: usrmerge means dpkg may know a library under /lib rather than
  # /usr/lib, or under the name a symbolic link points to.
  mapfile -t pinned < <(
    for lib in "${libraries[@]}"; do
      real=$(readlink -f "$lib")
      printf '%s\t%s\n' "$lib" "$lib" "$lib" "$real" "$lib" "${real#/usr}" "$lib" "/usr$real"
    done >"$work/candidates"
    cut -f2 "$work/candidates" | sort -u | xargs dpkg-query -S 2>/dev/null |
      awk -F': ' '{ split($1, owners, ", "); sub(/:.*/, "", owners[1]); print $2 "\t" owners[1] }' \
        >"$work/owners" || true
    awk -F'\t' 'NR == FNR { owner[$1] = $2; next }
      ($2 in owner) && !($1 in found) { found[$1] = owner[$2] }
      { seen[$1] = 1 }
      END { for (l in seen) print (l in found) ? found[l] : "?" l }' "$work/owners" "$work/candidates" |
      sort -u)
  for package in "${pinned[@]}"; do
    [[ $package != \?* ]] || fail "no installed package owns ${package#\?} on this machine"
  done
  host_versions=$(dpkg-query -W -f='${Package} ${Version}\n' "${pinned[@]}" | sort)
fi

key=$( (echo "$suite"; printf '%s\n' "${packages[@]}" | sort -u; echo "$host_versions") |
  sha256sum | cut -c1-16)
root="$cache_dir/debian$debian-$key"

# --- the cached root ---

# Prints "PACKAGE WANTED HAVE" for each pinned package whose version in the root at $1 is not
# this machine's; HAVE is "missing" for one not installed there.
versions_differing() {
  [ ${#pinned[@]} -gt 0 ] || return 0
  # dpkg-query fails for a package it has never heard of, which is reported as missing.
  { chroot "$1" /usr/bin/dpkg-query -W -f='${Package} ${db:Status-Abbrev}${Version}\n' \
    "${pinned[@]}" 2>/dev/null || true; } |
    awk 'NR == FNR { want[$1] = $2; next }
      $2 == "ii" { have[$1] = $3 }
      END {
        for (p in want) {
          if (!(p in have)) print p, want[p], "missing"
          else if (have[p] != want[p]) print p, want[p], have[p]
        }
      }' <(echo "$host_versions") - | sort
}

# The mirror this machine's apt uses for Debian itself and for its security updates. It serves
# every current release, so Debian 13 comes from where this machine's Debian 12 does.
apt_uri_for_suite() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' 2>/dev/null |
    awk -v s="$1" '$2 == s { print $1; exit }'
}
mirror=$(apt_uri_for_suite bookworm)
security=$(apt_uri_for_suite bookworm-security)
[ -n "$mirror" ] || skip "this machine's apt has no Debian bookworm source to build the root from"

# True when the mirror at $1 answers for dists/$2 (plain HTTP, as apt's sources here are).
mirror_serves() {
  local uri=${1%/} host path status
  host=${uri#*://}
  path=/${host#*/}
  host=${host%%/*}
  [ "$path" != "/$host" ] || path=
  status=$(timeout 20 bash -c 'exec 3<>"/dev/tcp/$0/80" &&
    printf "HEAD %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" "$1" "$0" >&3 &&
    head -n 1 <&3' "$host" "$path/dists/$2/InRelease" 2>/dev/null) || return 1
  [[ $status == HTTP/1.?\ 200* ]]
}

# Runs the script on stdin as root of the root at $1, with /proc and /dev mounted in a private
# mount namespace; the remaining arguments go to the script.
in_new_root() {
  local target=$1
  shift
  unshare -m --propagation private bash -euo pipefail -c '
    mount -t proc proc "$0/proc"
    mount --rbind /dev "$0/dev"
    exec chroot "$0" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C \
      DEBIAN_FRONTEND=noninteractive bash -euo pipefail -s "$@"' "$target" "$@"
}

build_root() {
  mirror_serves "$mirror" "$suite" ||
    skip "the Debian mirror $mirror does not answer for $suite (no network?)"
  partial=$(mktemp -d "$cache_dir/.building-debian$debian-$key.XXXXXX")
  # A failed or interrupted build is removed; nothing under the final name is ever half made.
  trap 'rm -rf "$partial" "$work"' EXIT
  echo "Building a minimal Debian $debian root in $partial (once per package set)"
  local started=$SECONDS
  if ! debootstrap --variant=minbase "$suite" "$partial" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log" >&2
    fail "debootstrap of $suite from $mirror failed (log above)"
  fi
  {
    echo "deb $mirror $suite main"
    echo "deb $mirror $suite-updates main"
    [ -z "$security" ] || echo "deb $security $suite-security main"
  } >"$partial/etc/apt/sources.list"
  cp /etc/resolv.conf "$partial/etc/resolv.conf"
  if ! in_new_root "$partial" "${packages[@]}" >"$work/install.log" 2>&1 <<'INSTALL'; then
apt-get update -q
apt-get install -y -q --no-install-recommends "$@"
INSTALL
    tail -n 30 "$work/install.log" >&2
    fail "installing the packages in the root failed: ${packages[*]} (apt's output above)"
  fi
  # Only what the list brought in is matched: a library it lacks must show as missing, not be
  # added here. A version the mirror no longer has is rebuilt from this machine's files.
  local wanted debs=$work/debs
  mkdir -p "$debs"
  for wanted in $(versions_differing "$partial" | awk '$3 != "missing" { print $1 "=" $2 }'); do
    (cd "$debs" && apt-get download -q "$wanted") >>"$work/pin.log" 2>&1 ||
      (cd "$debs" && dpkg-repack "${wanted%%=*}") >>"$work/pin.log" 2>&1 ||
      { cat "$work/pin.log" >&2; fail "cannot get $wanted (this machine's version) for the root"; }
  done
  if compgen -G "$debs/*.deb" >/dev/null; then
    echo "Installing this machine's versions in the root: $(cd "$debs" && echo *.deb)"
    mkdir -p "$partial/tmp/debs"
    cp "$debs"/*.deb "$partial/tmp/debs/"
    in_new_root "$partial" >>"$work/pin.log" 2>&1 <<<'dpkg -i --force-downgrade /tmp/debs/*.deb' ||
      { tail -n 30 "$work/pin.log" >&2; fail "installing this machine's versions in the root failed"; }
    rm -rf "$partial/tmp/debs"
  fi
  chroot "$partial" apt-get clean
  rm -rf "$partial/var/lib/apt/lists/"*
  mv -T "$partial" "$root"
  trap 'rm -rf "$work"' EXIT
  echo "Root built in $((SECONDS - started)) s, $(du -sh "$root" | cut -f1)"
}

mkdir -p "$cache_dir"
exec 9>"$cache_dir/.lock-debian$debian-$key"
flock 9
rm -rf "$cache_dir/.building-debian$debian-$key".*  # what a killed build left behind
[ -d "$root" ] || build_root
flock -u 9

# The versions the root holds are this machine's, else the frames could differ for that reason.
differing=$(versions_differing "$root" | awk '
  $3 == "missing" { print "  " $1 " is not installed (the README lacks it or one pulling it in)"; next }
  { print "  " $1 ": root " $3 ", this machine " $2 }')
[ -z "$differing" ] || fail "the root's libraries are not this machine's:"$'\n'"$differing"
echo "Debian $debian root: $root"
chroot "$root" dpkg-query -W -f='  ${Package} ${Version}\n' libgl1-mesa-dri libc6 2>/dev/null || true

# --- the release and the host's frame ---

release="$work/party"
"$qvnpack" "$source_dir/examples/demo" "$release" --title "Sample Demo" >"$work/pack.log" 2>&1 || {
  cat "$work/pack.log" >&2
  fail "qvnpack could not pack the sample demo"
}
(cd "$release" && env -u LD_LIBRARY_PATH EGL_PLATFORM=surfaceless ./qvnplay --frame "$frame_time" \
  --out "$work/host.tga" --archive data.zip data/demo.txt) ||
  fail "the release does not render on this machine"

# --- the checks inside the root ---

# The root stays as cached: it is mounted read-only, with a fresh /tmp, and the release folder
# bound in writable. X11's socket comes in through /tmp/.X11-unix.
mkdir -p "$work/mnt"
cat >"$work/checks.sh" <<'CHECKS'
set -uo pipefail
cd /tmp/party
export HOME=/tmp/home XDG_CONFIG_HOME=/tmp/home/.config XDG_CACHE_HOME=/tmp/home/.cache LC_ALL=C
mkdir -p "$HOME"

# Every ELF file of the release with what ldd finds missing. The player's DT_RPATH puts lib/
# first for every library the process loads, so a bundled library's own needs are looked up
# as the player's are; LD_LIBRARY_PATH=lib does the same for ldd run on the library itself.
check_libraries() {
  local file missing=0 checked=0 out
  while IFS= read -r file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    checked=$((checked + 1))
    if [ "$file" = ./qvnplay ]; then
      out=$(ldd "$file" 2>&1)
    else
      out=$(LD_LIBRARY_PATH=/tmp/party/lib ldd "$file" 2>&1)
    fi
    if grep -q 'not found' <<<"$out"; then
      echo "FAILED: $file needs libraries the clean root does not have:"
      grep 'not found' <<<"$out"
      missing=1
    fi
  done < <(find . -type f \( -name qvnplay -o -path './lib/*' \) | sort)
  [ $missing -eq 0 ] || return 1
  echo "ldd: every library of qvnplay and of the $((checked - 1)) bundled files resolves"
}

# The party start: no dialog, the set-up remembered from an earlier start (a 320x240 window,
# sound on SDL's dummy output). First it plays from $PICTURES_FROM while this machine's side
# takes pictures of the window (the marker file tells it to begin: the set-up dialog before has
# the same title), and is closed as a window manager closes it once they are taken; then it
# starts a second before the demo's end, plays to the end and stops by itself with status 0.
check_window_play() {
  local play player
  mkdir -p "$XDG_CONFIG_HOME/qvnplay"
  printf 'width=320\nheight=240\nfullscreen=0\nvsync=1\nsound=1\nloop=0\nstretch=0\n' \
    >"$XDG_CONFIG_HOME/qvnplay/Sample Demo.conf"
  touch /tmp/party/.window-play
  ./start.sh --no-dialog --start "$PICTURES_FROM" --stats >pictures.log 2>&1 &
  player=$!
  for _ in $(seq 1200); do
    [ -e /tmp/party/.pictures-taken ] && break
    sleep 0.1
  done
  kill -TERM $player 2>/dev/null
  wait $player
  play=$?
  cat pictures.log
  if [ $play -ne 0 ]; then
    echo "FAILED: the party start (./start.sh --no-dialog) closed with status $play"
    return 1
  fi
  timeout 120 ./start.sh --no-dialog --start "$PLAY_FROM" >play.log 2>&1
  play=$?
  cat play.log
  if [ $play -ne 0 ]; then
    echo "FAILED: the party start (./start.sh --no-dialog) ended with status $play"
    return 1
  fi
  echo "./start.sh --no-dialog played to the end in a window"
}

check_libraries || exit 1
if ! EGL_PLATFORM=surfaceless ./qvnplay --frame "$FRAME_TIME" --out root.tga \
  --archive data.zip data/demo.txt; then
  echo "FAILED: the release does not render headless in the clean root"
  exit 1
fi
# A viewer's start opens the set-up dialog first, a Qt window that waits for the viewer. Qt
# without its platform plug-in gives up at once, so a dialog still open after a few seconds
# is one that came up; it is then closed with a signal.
timeout 8 ./start.sh >dialog.log 2>&1
dialog=$?
if [ $dialog -ne 124 ]; then
  cat dialog.log
  echo "FAILED: the set-up dialog of ./start.sh did not stay up (status $dialog)"
  exit 1
fi
echo "./start.sh opened the set-up dialog"
check_window_play
CHECKS

# A second before the last SYNCTIME, the demo's length.
length=$(awk '$1 == "SYNCTIME" { t = $2 } END { print t }' "$source_dir/examples/demo/data/demo.txt")
play_from=$(awk -v t="$length" 'BEGIN { print (t > 1 ? t - 1 : 0) }')
# The pictures: 1.5 and 5.5 s after the window's first picture, from 1.5 s on, so at about 3
# and 7 s of the demo's title and 2D part, a second away from its cuts at 8 and 9 s (a window's
# frame next to a cut may be either side of it). Later parts carry feedback and beat-driven
# shaders whose picture depends on the frame rate as well as the time, so no 25 fps frame is
# the window's there.
pictures_from=1.5
pictures_to=9.5
grab_times=(1.5 5.5)

cat >"$work/enter.sh" <<'MOUNTS'
set -euo pipefail
root=$1 work=$2 release=$3 mnt=$2/mnt
mount --bind "$root" "$mnt"
mount -o remount,bind,ro "$mnt"
mount -t proc proc "$mnt/proc"
mount --rbind /dev "$mnt/dev"
mount -t tmpfs tmpfs "$mnt/tmp"
mkdir -p "$mnt/tmp/party" "$mnt/tmp/.X11-unix"
mount --bind "$release" "$mnt/tmp/party"
mount --bind /tmp/.X11-unix "$mnt/tmp/.X11-unix"
cp "$XAUTHORITY" "$mnt/tmp/xauthority"
cp "$work/checks.sh" "$mnt/tmp/checks.sh"
# The pictures are taken from this machine's side, by a program of the build tree, once the
# root's check says the party start is under way.
(
  for _ in $(seq 1200); do
    [ -e "$release/.window-play" ] && break
    sleep 0.1
  done
  status=1
  "$WINDOW_GRAB" --title "Sample Demo" --from-picture --out "$work/window" $GRAB_AT --wait 60 \
    >"$work/grab.log" 2>&1 && status=0
  echo $status >"$work/grab.status"
  touch "$release/.pictures-taken"
) &
# In a sanitizer build, leak findings are the host tests' business (with their suppressions);
# here only the environment is under test.
exec chroot "$mnt" /usr/bin/env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" \
  XAUTHORITY=/tmp/xauthority SDL_AUDIODRIVER=dummy FRAME_TIME="$FRAME_TIME" \
  PLAY_FROM="$PLAY_FROM" PICTURES_FROM="$PICTURES_FROM" ASAN_OPTIONS=detect_leaks=0 /bin/bash /tmp/checks.sh
MOUNTS
GRAB_AT=$(printf -- '--at %s ' "${grab_times[@]}")
export FRAME_TIME=$frame_time PLAY_FROM=$play_from PICTURES_FROM=$pictures_from WINDOW_GRAB=$window_grab GRAB_AT
sh "$source_dir/tests/support/with_xvfb.sh" -s "-screen 0 1280x1024x24 -nolisten tcp" \
  unshare -m --propagation private bash "$work/enter.sh" "$root" "$work" "$release" ||
  fail "the release does not run in the clean Debian $debian root (see above)"

if [ "$suite" = bookworm ]; then
  cmp "$work/host.tga" "$release/root.tga" ||
    fail "the frame at ${frame_time} s rendered in the clean root differs from this machine's"
  echo "The frame at ${frame_time} s is byte-identical in the clean root and on this machine"
else
  # Another Mesa rounds some arithmetic differently (llvmpipe's code generation, LLVM's
  # version), so a few edge pixels may move. frame_diff.cpp gives the thresholds and the
  # differences measured.
  "$frame_diff" "$work/host.tga" "$release/root.tga" ||
    fail "the frame at ${frame_time} s rendered in the clean Debian $debian root differs from" \
      "this machine's by more than the tolerance (figures above)"
fi

# --- the window's pictures ---

# The picture-taker ends by itself once its pictures are taken or the window is gone.
for _ in $(seq 600); do
  [ -e "$work/grab.status" ] && break
  sleep 0.1
done
cat "$work/grab.log" 2>/dev/null || true
[ "$(cat "$work/grab.status" 2>/dev/null)" = 0 ] ||
  fail "no pictures of the playing window in the clean Debian $debian root (see above)"
# The host's frames of the seconds pictured, at 25 a second; each picture is the nearest of them
# (a window's frame times are its own), the two four seconds apart as the pictures are. Drawn
# with the 4x anti-aliasing the window plays with when the set-up names none.
fps=25
(cd "$release" && env -u LD_LIBRARY_PATH EGL_PLATFORM=surfaceless ./qvnplay --size 320x240 \
  --msaa 4 --fps $fps --from "$pictures_from" --to "$pictures_to" --frames "$work/played" \
  --archive data.zip data/demo.txt \
  >"$work/played.log" 2>&1) || { cat "$work/played.log" >&2; fail "the host cannot render the frames played"; }
mapfile -t played < <(find "$work/played" -name 'TGA*.TGA' | sort)
[ ${#played[@]} -gt 0 ] || fail "the host rendered no frames of the seconds played"
times=()
for i in "${!grab_times[@]}"; do
  read -r _ index mean < <("$frame_diff" --nearest "$work/window$i.tga" "${played[@]}") ||
    fail "the picture of the window at ${grab_times[$i]} s cannot be compared"
  # The mean difference to the nearest frame: a few steps where the window's frame falls
  # between two of the host's (the plasma video and the scenes move fast); a wrong or frozen
  # picture is tens of steps off every frame.
  echo "The window at ${grab_times[$i]} s is the frame at $(awk -v i="$index" -v f=$fps \
    -v s="$pictures_from" 'BEGIN { print s + i / f }') s (mean difference $mean)"
  awk -v m="$mean" 'BEGIN { exit !(m < 4) }' ||
    fail "the window's picture at ${grab_times[$i]} s is none of the frames played (mean difference $mean)"
  times+=("$index")
done
apart=$(awk -v a="${times[0]}" -v b="${times[1]}" -v f=$fps 'BEGIN { print (b - a) / f }')
walls=($(awk '$1 == "grab" { print $3 }' "$work/grab.log"))
wall_apart=$(awk -v a="${walls[0]}" -v b="${walls[1]}" 'BEGIN { print b - a }')
# A picture taken is the last one presented, up to one frame (the slowest, as --stats saw it)
# older than the moment of the grab, the host's frames are 1/25 s apart, and each grab's time
# is good to half the time its read took.
worst=$(sed -n 's/.*worst \([0-9.]*\) ms.*/\1/p' "$release/pictures.log" | head -n 1)
spread=$(awk '$1 == "grab" { s += $4 } END { print s + 0 }' "$work/grab.log")
allowed=$(awk -v w="${worst:-0}" -v f=$fps -v s="$spread" 'BEGIN { print 0.1 + 1 / f + w / 1000 + s }')
awk -v d="$apart" -v w="$wall_apart" -v a="$allowed" 'BEGIN { exit !(d - w < a && w - d < a) }' ||
  fail "the window showed frames ${apart} s apart in ${wall_apart} s (allowed: ${allowed} s)"
echo "The window moved ${apart} s of the demo in ${wall_apart} s"
