#!/usr/bin/env bash
# Installs, checks the tree's conventions (formatting, includes that point down), builds
# (warnings are errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/check_format.sh
scripts/check_layers.sh
scripts/build.sh ci
ctest --preset ci
