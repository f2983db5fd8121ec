#!/usr/bin/env bash
# Writes the files the documents' examples start from into an empty folder:
#   original.gba  the sample ROM image made 4 MiB long (as a cartridge is), so
#                 that the first block added lies at 00400000 as the examples say
#   game.gba      original.gba with a card back and a background added
#   other.gba     another copy of original.gba
#   photo.jpg     a 1024 x 768 photograph-like JPEG (many colours: it needs
#                 --scale and --reduce), photo.png the same as a PNG
#   sky.png, art.png, in.png  a 240 x 160 picture, a 24 x 32 one with an alpha
#                 channel, a 320 x 200 one with a transparent corner
#   card.bmp, felt.bmp  a card back and a background as deckskin and feltmat take them
# Arguments: the folder, the built programs' folder (build/release), the
# samples, the test pictures. Needs ImageMagick (exit 77 without it).
set -euo pipefail
out=$1 build=$(realpath "$2") samples=$(realpath "$3") data=$(realpath "$4")
command -v convert >/dev/null || { echo "ImageMagick is not installed: skipped"; exit 77; }
mkdir -p "$out"
cd "$out"
cp "$samples/sample-rom.gba" original.gba
truncate -s 4M original.gba
cp original.gba other.gba
cp "$samples/cardback.bmp" card.bmp
cp "$samples/background.bmp" felt.bmp
cp original.gba game.gba
[ "$("$build/deckskin/deckskin" card.bmp game.gba)" = "Cardback successfully added!" ]
[ "$("$build/feltmat/feltmat" felt.bmp game.gba)" = "Background successfully added!" ]
convert "$data/background-source.png" -resize '1024x768!' -seed 1 -attenuate 0.4 +noise Gaussian \
  -quality 90 photo.jpg
convert photo.jpg PNG24:photo.png
cp "$data/background-rgb.png" sky.png
cp "$data/card-rgba.png" art.png
convert "$data/background-rgb.png" -resize '320x200!' -alpha set \
  -region 80x60+0+0 -alpha transparent +region PNG32:in.png
