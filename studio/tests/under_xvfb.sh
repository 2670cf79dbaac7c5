#!/bin/sh
# Runs a studio test program on its own virtual X server. Listing the tests needs no display.
for argument in "$@"; do
  case "$argument" in
    --gtest_list_tests) exec "$@" ;;
  esac
done
# In sanitizer builds: Qt's session-bus connection and the GL driver Mesa unloads at exit keep
# allocations LeakSanitizer cannot attribute to a library, so leak checking stays with the
# tests that run without Qt. Address and undefined-behaviour checks stay on. A value set by
# the caller wins.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
exec sh "$(dirname "$0")/../../tests/support/with_xvfb.sh" -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
