#!/usr/bin/env bash
# Installs what building needs, builds a Release tree into build-package/ (no tests, no
# benchmarks) and writes the Debian package dist/qvnstudio_VERSION_amd64.deb with CPack: the
# layout of `cmake --install` under /usr, its dependencies computed from the binaries by
# dpkg-shlibdeps (cmake/QvnPackage.cmake). Runs nothing else.
#
#   scripts/package.sh                 QVN_JOBS=N limits the build to N parallel jobs
#   apt-get install ./dist/qvnstudio_VERSION_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVN_TESTS=OFF \
  -DQVN_BENCH=OFF >/dev/null
cmake --build build-package ${QVN_JOBS:+--parallel "$QVN_JOBS"}
rm -f build-package/qvnstudio_*.deb dist/qvnstudio_*.deb
(cd build-package && cpack -G DEB >cpack.log 2>&1) || {
  cat build-package/cpack.log >&2
  echo "package.sh: cpack could not make the package (its output above)" >&2
  exit 1
}
mkdir -p dist
mv build-package/qvnstudio_*.deb dist/
package=$(ls dist/qvnstudio_*.deb)
echo "Wrote $package"
dpkg-deb --field "$package" Package Version Depends
