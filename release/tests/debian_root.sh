# Minimal Debian roots for the clean-machine tests, cached under $cache_dir: sourced by
# release/tests/clean_env_test.sh and packaging/tests/clean_root_test.sh.
#
# The caller sets suite (bookworm or trixie), debian (12 or 13), packages (an array: what the
# root gets on top of debootstrap's minbase), key (what tells this root from the others: the
# suite, the package list and whatever else the caller's root depends on), root
# ("$cache_dir/debian$debian-$key"), cache_dir and work (the caller's temporary folder), and
# defines fail and skip (print, exit 1 or 77); it may define root_before_caching, run on the
# fresh root (its path the argument) before it is cached. make_cached_root then builds the root
# once, in a temporary folder renamed into place, so an interrupted build is never reused.
#
# Needs root (chroot, mounts), debootstrap and the Debian mirror this machine's apt uses.

# The mirror this machine's apt uses for Debian itself and for its security updates. It serves
# every current release, so Debian 13 comes from where this machine's Debian 12 does.
apt_uri_for_suite() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' 2>/dev/null |
    awk -v s="$1" '$2 == s { print $1; exit }'
}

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
  # The caller's own step on the fresh root, before it is cached (a version set to match).
  ! declare -F root_before_caching >/dev/null || root_before_caching "$partial"
  chroot "$partial" apt-get clean
  rm -rf "$partial/var/lib/apt/lists/"*
  mv -T "$partial" "$root"
  trap 'rm -rf "$work"' EXIT
  echo "Root built in $((SECONDS - started)) s, $(du -sh "$root" | cut -f1)"
}

# Builds the root at $root unless it is there, under the cache's lock for it.
make_cached_root() {
  mirror=$(apt_uri_for_suite bookworm)
  security=$(apt_uri_for_suite bookworm-security)
  [ -n "$mirror" ] || skip "this machine's apt has no Debian bookworm source to build the root from"
  mkdir -p "$cache_dir"
  exec 9>"$cache_dir/.lock-debian$debian-$key"
  flock 9
  rm -rf "$cache_dir/.building-debian$debian-$key".*  # what a killed build left behind
  [ -d "$root" ] || build_root
  flock -u 9
}
