#!/bin/sh
# Copies the sample demo's fonts for its TEXT effects from Debian's fonts-dejavu-core (which
# scripts/deps.sh installs), with their licence beside them. The Bitstream Vera licence the
# DejaVu fonts carry lets them ship with the demo as long as the licence goes with them.
#
#   tools/font/copy_demo_fonts.sh [output directory]     (default: examples/demo/data/fonts)
set -eu
out=${1:-examples/demo/data/fonts}
from=/usr/share/fonts/truetype/dejavu
mkdir -p "$out"
# The demo's data tree is stored in lower case (the file layer lower-cases data paths).
cp "$from/DejaVuSans-Bold.ttf" "$out/dejavusans-bold.ttf"
cp "$from/DejaVuSans-ExtraLight.ttf" "$out/dejavusans-extralight.ttf"
cp /usr/share/doc/fonts-dejavu-core/copyright "$out/dejavu-license.txt"
ls -l "$out"
