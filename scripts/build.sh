#!/usr/bin/env bash
# Installs the dependencies, then configures and builds into build/ (CMake preset "default";
# pass another preset name as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
