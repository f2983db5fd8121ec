#!/usr/bin/env bash
# Runs every command of the README's "Making a picture" section, as written, on
# a PNG with an alpha channel (in.png), and checks that deckskin or feltmat
# takes each BMP file written: card.bmp by deckskin, felt.bmp by feltmat.
# Arguments: the README, the folder holding the built programs' folders, the
# test pictures. Exit status 77 (skipped) without ImageMagick or netpbm.
set -euo pipefail
readme=$(realpath "$1") build=$(realpath "$2") data=$(realpath "$3")
for tool in convert pngtopnm pamscale pnmquant ppmtobmp ppmtopgm pnmnorm pamdepth; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
export PATH="$build/pixfit:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A photo-like picture larger than both sizes, with a transparent corner and a
# half-transparent band.
convert "$data/background-rgb.png" -resize '320x200!' -alpha set \
  -region 80x60+0+0 -alpha transparent +region \
  -region 320x20+0+150 -channel A -evaluate set 50% +channel +region PNG32:in.png
[ "$(convert in.png -format '%[channels]' info:)" = srgba ] || { echo "in.png has no alpha channel"; exit 1; }

# The commands: indented code lines of the section that start with a program
# that makes a picture (the usage line, with its placeholders, is not one).
mapfile -t commands < <(sed -n '/^### Making a picture/,/^### /p' "$readme" |
  sed -n -E 's/^ {4,}((convert|pngtopnm|pixfit) .*)$/\1/p' | grep -v '\[options\]')
[ "${#commands[@]}" -ge 6 ] || { echo "only ${#commands[@]} commands found in $readme"; exit 1; }

status=0
for command in "${commands[@]}"; do
  rm -f card.bmp felt.bmp
  : >game.gba
  echo "\$ $command"
  if ! bash -o pipefail -c "$command" >/dev/null 2>log; then
    cat log; echo "FAILED: the command"; status=1; continue
  fi
  if [ -e card.bmp ]; then
    expected="Cardback successfully added!"
    got=$("$build/deckskin/deckskin" card.bmp game.gba)
  elif [ -e felt.bmp ]; then
    expected="Background successfully added!"
    got=$("$build/feltmat/feltmat" felt.bmp game.gba)
  else
    echo "FAILED: neither card.bmp nor felt.bmp written"; status=1; continue
  fi
  if [ "$got" != "$expected" ]; then
    echo "FAILED: $got"; status=1
  fi
done
exit $status
