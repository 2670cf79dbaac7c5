#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it with the tree's .clang-format
# (Debian 12's clang-format 14; other versions may format differently). To reformat a file:
# clang-format -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' |
  xargs -r clang-format --dry-run -Werror
echo "format: every file as clang-format writes it"
