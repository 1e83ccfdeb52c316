#!/bin/sh
# Regenerates every PNG in this folder from its SVG source.
# Needs rsvg-convert (Debian: librsvg2-bin); falls back to ImageMagick's convert.
set -eu
cd "$(dirname "$0")"

render() { # render SVG SIZE -> NAME-SIZE.png
    svg=$1; size=$2; out=${svg%.svg}-$size.png
    if command -v rsvg-convert >/dev/null 2>&1; then
        rsvg-convert -w "$size" -h "$size" "$svg" -o "$out"
    else
        convert -background none -density 384 "$svg" -resize "${size}x${size}" "$out"
    fi
    echo "$out"
}

for svg in tb1-send.svg tb2-connect.svg tb3-settings.svg tb4-disconnect.svg \
           tb5-minimise.svg tb6-exit.svg tb7-direct-send.svg; do
    for size in 24 48; do render "$svg" "$size"; done
done

for svg in tray-normal.svg tray-flash.svg; do
    for size in 22 24 32 48 64 128 256; do render "$svg" "$size"; done
done

for size in 24 48 64 128; do render program.svg "$size"; done
