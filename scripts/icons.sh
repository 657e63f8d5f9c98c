#!/usr/bin/env bash
# Redraws the PNG icons from the SVG sources (run after editing either SVG and
# commit the result). The PNGs are kept in the tree so that building needs no
# SVG renderer: the window compiles them in and the install copies them.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v rsvg-convert >/dev/null; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 \
    install -y -qq --no-install-recommends librsvg2-bin
fi
icons=data/icons/hicolor
for size in 16 22 24 32 48 64 128 256; do
  source=$icons/scalable/apps/tovimar.svg
  [ "$size" -gt 16 ] || source=data/icons/tovimar-16.svg
  mkdir -p "$icons/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" "$source" -o "$icons/${size}x${size}/apps/tovimar.png"
done
