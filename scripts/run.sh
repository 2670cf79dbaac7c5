#!/usr/bin/env bash
# Installs, builds and opens the sample demo in the studio.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh default
# Without a sound server or card the music cannot start; play silently rather than not at all.
if [ -z "${SDL_AUDIODRIVER:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/pulse/native" ] \
   && [ ! -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/pipewire-0" ] && [ ! -e /dev/snd/pcmC0D0p ]; then
  export SDL_AUDIODRIVER=dummy
fi
exec build/studio/qvnstudio examples/demo/data/demo.txt
