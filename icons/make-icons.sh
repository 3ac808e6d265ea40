#!/usr/bin/env bash
# Draws the application icons from scratch with ImageMagick and writes every
# size the program and its packaging use. Run it again after changing the
# drawing; the results are committed.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A gauge ring (the disk), its green "reclaimed" arc, and a lens handle, on an
# indigo tile. Drawn at 1024 pixels and scaled down.
arc=""
for deg in $(seq -90 2 10); do
  # The thick arc is a chain of round dots: ImageMagick 6 fills wide stroked
  # arcs as a chord.
  read -r x y < <(awk -v d="$deg" 'BEGIN { r = 280; a = d * 3.14159265358979 / 180;
    printf "%.1f %.1f\n", 500 + r * cos(a), 490 + r * sin(a) }')
  arc+="circle $x,$y $x,$(awk -v y="$y" 'BEGIN { printf "%.1f", y + 46 }') "
done

convert -size 1024x1024 gradient:'#7c7ff5'-'#4338ca' \
  \( -size 1024x1024 xc:none -fill white -draw "roundrectangle 40,40 984,984 210,210" \) \
  -alpha off -compose CopyOpacity -composite -alpha on -compose Over \
  -draw "fill none stroke #ffffff stroke-width 92 ellipse 500,490 280,280 0,360" \
  -draw "fill #34d399 stroke none $arc" \
  -draw "fill none stroke #ffffff stroke-width 100 stroke-linecap round line 650,640 790,780" \
  -draw "fill #ffffff circle 500,490 500,430" \
  -depth 8 "$work/master.png"

size() { convert "$work/master.png" -filter Lanczos -resize "$1x$1" -depth 8 "PNG32:$2"; }
size 512 icon.png
size 32 32x32.png
size 128 128x128.png
size 256 128x128@2x.png
size 1024 "$work/1024.png"
size 16 "$work/16.png"
size 48 "$work/48.png"
size 64 "$work/64.png"
size 256 "$work/256.png"

convert "$work/16.png" 32x32.png "$work/48.png" "$work/64.png" 128x128.png "$work/256.png" icon.ico

# The Apple icon container: "icns", the total length, then typed PNG chunks
# (ic07 128, ic08 256, ic09 512, ic10 1024), each with its own length; all
# lengths are 32-bit big-endian.
be32() { printf '%08x' "$1" | sed 's/../\\x&/g' | xargs -0 printf; }
body="$work/icns-body"
: > "$body"
for pair in ic07:128x128.png ic08:128x128@2x.png ic09:icon.png "ic10:$work/1024.png"; do
  type=${pair%%:*}; file=${pair#*:}
  len=$(( $(stat -c %s "$file") + 8 ))
  { printf '%s' "$type"; be32 "$len"; cat "$file"; } >> "$body"
done
{ printf 'icns'; be32 $(( $(stat -c %s "$body") + 8 )); cat "$body"; } > icon.icns
