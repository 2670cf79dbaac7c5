#!/bin/sh
# Makes the sample demo's pictures from formulas with the ffmpeg program (Debian package
# ffmpeg). They cover every way a demo stores a picture: 32-bit TGA with alpha, 24-bit TGA,
# JPEG, and colour-and-alpha JPEG pairs ("name@rgb.jpg" with "name@alpha.jpg"). Sizes exercise
# the tiling: the backdrop needs 4 x 3 tiles, the logo 2 x 2 with partial ones.
#
#   tools/images/make_images.sh [output directory]     (default: examples/demo/data/images)
set -eu
out=${1:-examples/demo/data/images}
mkdir -p "$out"

# geq over a blank picture: size, pixel format, expressions, then the encoder's options and
# the output file.
draw() {
  size=$1 format=$2 expressions=$3
  shift 3
  ffmpeg -v error -nostdin -y -f lavfi -i "nullsrc=size=$size:rate=1:duration=1,format=$format,geq=$expressions" \
    -frames:v 1 "$@"
}

# A colour-and-alpha JPEG pair: name, size, red, green, blue, alpha expressions.
jpeg_pair() {
  draw "$2" rgb24 "r='$3':g='$4':b='$5'" -c:v mjpeg -q:v 2 -pix_fmt yuvj444p "$out/$1@rgb.jpg"
  draw "$2" rgb24 "r='$6':g='$6':b='$6'" -c:v mjpeg -q:v 2 -pix_fmt yuvj444p "$out/$1@alpha.jpg"
}

# A glowing ring whose colour turns with the angle.
jpeg_pair logo 300x300 \
  '128+127*cos(atan2(Y-150,X-150))' '128+127*cos(atan2(Y-150,X-150)+2.094)' '128+127*cos(atan2(Y-150,X-150)+4.189)' \
  '255*exp(-pow((hypot(X-150,Y-150)-100)/16,2))'

# A soft white burst for the beat flash, its alpha reaching 0 before the picture's edge (JPEG
# leaves no exact 0 otherwise, and the additive blend would show the square).
jpeg_pair flash 256x256 255 255 235 \
  '255*exp(-hypot(X-128,Y-128)/40)*pow(max(0,1-hypot(X-128,Y-128)/120),2)'

# Four frames of a turning four-armed star, 32-bit TGA.
for k in 0 1 2 3; do
  draw 96x96 rgba "r='255':g='200-hypot(X-48,Y-48)*3':b='80':\
a='255*lt(hypot(X-48,Y-48),46)*pow(max(0,cos(4*(atan2(Y-48,X-48)-$k*0.3927))),6)'" \
    -c:v targa -pix_fmt bgra "$out/spin_$k.tga"
done

# A colour wheel to show the blends, 32-bit TGA: white at the centre, the hues round the rim,
# fading to black and to no alpha over its last 18 pixels so that adding, subtracting and
# inverting leave a soft disc and no square (the alpha takes the invert blend off its opaque
# form, which inverts the whole square). The tint, 24-bit, is its counterpart for multiplying:
# white round the wheel, whose hues darken towards the centre.
r='hypot(X-128,Y-128)'
edge="clip((120-$r)/18,0,1)"
sat="min(1,$r/100)"
hue() { echo "(0.5+0.5*cos(atan2(Y-128,X-128)+$1))"; }
wheel() { echo "255*$edge*(1-$sat+$sat*$(hue "$1"))"; }
tint() { echo "255*(1-$edge+$edge*(0.3+0.7*$sat)*$(hue "$1"))"; }
draw 256x256 rgba "r='$(wheel 0)':g='$(wheel 2.094)':b='$(wheel 4.189)':a='255*$edge'" \
  -c:v targa -pix_fmt bgra "$out/wheel.tga"
draw 256x256 rgb24 "r='$(tint 0)':g='$(tint 2.094)':b='$(tint 4.189)'" \
  -c:v targa -pix_fmt bgr24 "$out/tint.tga"

# The backdrop: the Mandelbrot set, darkened, opaque and larger than the screen, as JPEG.
ffmpeg -v error -nostdin -y -f lavfi -i "mandelbrot=size=800x600:rate=1:start_scale=2.5:inner=black,eq=brightness=-0.35:saturation=1.3" \
  -frames:v 1 -c:v mjpeg -q:v 3 -pix_fmt yuvj444p "$out/backdrop.jpg"

ls -l "$out"
