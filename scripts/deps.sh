#!/usr/bin/env bash
# Installs, with apt-get, whatever is missing to build the program; with
# --tests, also what the tests and benchmarks need; with --cards, also what
# the trials on a camera's card images need (exFAT and FAT tools, their FUSE
# drivers). A user who only wants to run the program does not wait for the
# test tools.
set -euo pipefail
# Exiv2 and libexif read the dates photos were taken; CMake finds them with
# pkg-config.
packages=(cmake make g++ qt6-base-dev libgl-dev fonts-liberation qt6-translations-l10n
  libexiv2-dev libexif-dev pkg-config)
# The tests also build with Clang and its sanitizer runtimes (libclang-rt-dev),
# clang-format checks the layout of the sources, and the benchmarks use
# Google Benchmark.
for option in "$@"; do
  case $option in
  --tests) packages+=(libbenchmark-dev clang libclang-rt-dev clang-format) ;;
  --cards) packages+=(exfatprogs exfat-fuse dosfstools fusefat util-linux python3) ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  # Other installs may hold the lock: wait for it rather than fail.
  apt=(apt-get -o DPkg::Lock::Timeout=600)
  "${as_root[@]}" "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
