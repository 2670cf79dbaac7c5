#!/usr/bin/env bash
# Installs, builds and runs the sample demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh default
exec build/player/qvnplay --check examples/demo/data/demo.txt
