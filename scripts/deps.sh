#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, and the German locale the
# tests write numbers under (a decimal comma must never reach a file).
# Runs apt-get as root, or through sudo; does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format locales
  # The fuzz preset only: clang with its libFuzzer and sanitizer runtimes.
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libminizip-dev libjpeg-dev libpng-dev
  libgl-dev libopengl-dev libegl-dev libegl-mesa0 libgl1-mesa-dri
  libfreetype-dev fonts-dejavu-core libsdl2-dev libx11-dev xvfb xauth
  libassimp-dev
  libmpg123-dev libopenmpt-dev libsndfile1-dev libvorbis-dev libfftw3-dev libmp3lame-dev
  qt6-base-dev libqt6opengl6-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libswresample-dev
  # The program that draws the sample demo's pictures (tools/images/make_images.sh).
  ffmpeg
  # The release's clean-root tests: minimal Debian 12 and 13 roots, and this machine's installed
  # packages rebuilt for the Debian 12 one where the mirror no longer has their version.
  debootstrap dpkg-repack
  # The installed layout and the Debian package: manual pages made from --help, the desktop
  # entry's check, man itself for the pages' test.
  help2man desktop-file-utils man-db
)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "Generating the locale de_DE.UTF-8"
  "${as_root[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
