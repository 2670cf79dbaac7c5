#!/bin/sh
# Runs a command on a virtual X server of its own: with_xvfb.sh [-s "SERVER ARGS"] COMMAND...
#
# The server picks a free display number itself (-displayfd) and says which when it is ready
# for clients. xvfb-run instead guesses a number from the lock files and then starts the server
# on it, so two tests starting at the same moment can guess the same one and one of them fails
# or reaches the other's server. Clients get a cookie of their own in XAUTHORITY, as with
# xvfb-run. The command's exit status is this script's.
set -u
server_args="-screen 0 1280x1024x24 -nolisten tcp"
if [ "${1:-}" = "-s" ]; then
  server_args=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: with_xvfb.sh [-s \"server args\"] command..." >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/qvn-xvfb.XXXXXX") || exit 1
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie in its file whatever display the entry names.
xauth -q -f "$dir/server" add :0 . "$cookie" 2>/dev/null || { echo "with_xvfb.sh: xauth failed" >&2; rm -rf "$dir"; exit 1; }

server=
finish() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT HUP

# shellcheck disable=SC2086 # the server's arguments are words
Xvfb -displayfd 3 -auth "$dir/server" $server_args 3>"$dir/display" 2>"$dir/server.log" &
server=$!
display=
for _ in $(seq 600); do
  display=$(sed -n '1s/^\([0-9][0-9]*\)$/\1/p' "$dir/display" 2>/dev/null)
  [ -n "$display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "with_xvfb.sh: Xvfb did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
xauth -q -f "$dir/client" add ":$display" . "$cookie" 2>/dev/null
DISPLAY=":$display" XAUTHORITY="$dir/client" "$@"
status=$?
exit $status
