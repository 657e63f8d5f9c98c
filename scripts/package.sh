#!/usr/bin/env bash
# Builds the Debian package (installing with apt-get whatever is missing),
# checks it with lintian, desktop-file-validate and appstreamcli, and leaves it
# in dist/. The build runs on a copy of the tree, so nothing else is written
# here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
apt_get() {
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" \
    apt-get -o DPkg::Lock::Timeout=600 -y -qq --no-install-recommends "$@"
}

tools=(dpkg-dev debhelper lintian desktop-file-utils appstream)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt_get update
  apt_get install "${missing[@]}"
fi
# The build dependencies are those debian/control names.
if ! dpkg-checkbuilddeps 2>/dev/null; then
  echo "Installing the build dependencies"
  apt_get update
  apt_get build-dep ./
fi

version=$(dpkg-parsechangelog -SVersion)
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tree as it stands (uncommitted changes included), without builds.
mkdir "$work/tovimar-$version"
tar -C "$root" --exclude=./.git --exclude=./build --exclude='./build-*' \
  --exclude=./dist --exclude='./obj-*' -cf - . | tar -C "$work/tovimar-$version" -xf -
(cd "$work/tovimar-$version" && dpkg-buildpackage -us -uc -b -J"$(nproc)")

mkdir -p dist
rm -f dist/tovimar_* dist/tovimar-dbgsym_*
shopt -s nullglob
mv "$work"/*.deb "$work"/*.ddeb "$work"/*.buildinfo "$work"/*.changes dist/
shopt -u nullglob
deb=dist/tovimar_${version}_${arch}.deb

echo "== lintian"
lintian --fail-on error --display-info "$deb"

# Check the files exactly as the package installs them.
dpkg-deb -x "$deb" "$work/installed"
echo "== desktop-file-validate"
desktop-file-validate "$work"/installed/usr/share/applications/*.desktop
echo "== appstreamcli validate"
appstreamcli validate --no-net "$work"/installed/usr/share/metainfo/*.metainfo.xml
appstreamcli validate-tree --no-net "$work/installed"

echo "Package: $deb"
echo "Install it with: apt-get install ./$deb"
