#!/usr/bin/env bash
# Builds the Debian packages pelirow, pelirow-server and pelirow-autostart into dist/ and
# prints their paths. Installs the build dependencies first (from Debian's archive; as root,
# or as a user who may sudo). The tree is copied to build-deb/ and built there, so the work
# tree stays as it is. DEB_BUILD_OPTIONS is passed on (nocheck skips the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
tools=(dpkg-dev debhelper equivs)
missing=()
for p in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

stage=$root/build-deb
source_dir=$stage/pelirow
mkdir -p "$stage"
rm -rf "$source_dir"
mkdir "$source_dir"
tar -C "$root" --exclude=./.git --exclude='./build' --exclude='./build-*' --exclude=./run \
    --exclude=./dist -cf - . | tar -C "$source_dir" -xf -

# The build dependencies, from debian/control, as a package that depends on them.
if ! dpkg-checkbuilddeps "$source_dir/debian/control" 2>/dev/null; then
    (cd "$stage" && mk-build-deps "$source_dir/debian/control" >/dev/null)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "$stage"/pelirow-build-deps_*.deb
    rm -f "$stage"/pelirow-build-deps_*
fi

rm -f "$stage"/*.deb "$stage"/*.ddeb "$stage"/*.buildinfo "$stage"/*.changes
(cd "$source_dir" && dpkg-buildpackage -b -us -uc -j"$(nproc)")

# The debug symbols go apart, so that `apt-get install ./dist/*.deb` installs the programs.
mkdir -p dist/debug
rm -f dist/*.deb dist/*.buildinfo dist/*.changes dist/debug/*
mv "$stage"/*-dbgsym_*.*deb dist/debug/ 2>/dev/null || true
mv "$stage"/*.deb "$stage"/*.buildinfo "$stage"/*.changes dist/
echo "Packages:"
ls -1 "$root"/dist/*.deb
