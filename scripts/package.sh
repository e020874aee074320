#!/usr/bin/env bash
# Builds the Debian packages pelirow, pelirow-server and pelirow-autostart into dist/ and
# prints their paths. As root, or as a user who may sudo.
#
# They are built in a clean Debian 12 build chroot, so that a package missing from
# debian/control's Build-Depends fails the build here instead of passing on a machine that
# happens to have it:
#   1. a bookworm "buildd" chroot made with mmdebstrap from this machine's apt sources, kept as
#      a tarball in $PELIROW_CHROOT_CACHE (default ~/.cache/pelirow) and made anew once it is a
#      week old;
#   2. for every build, a fresh copy of it with the source tree copied in; apt installs
#      debian/control's Build-Depends and nothing else, and dpkg-buildpackage -b builds;
#   3. the packages go to dist/ (debug symbols to dist/debug/).
# DEB_BUILD_OPTIONS is passed on: nocheck skips the package's tests (the test command sets it,
# having run the same tests on the same sources just before).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ $(id -u) -ne 0 ]]; then
    exec sudo --preserve-env=DEB_BUILD_OPTIONS,PELIROW_CHROOT_CACHE bash "$0" "$@"
fi
command -v mmdebstrap >/dev/null || bash scripts/setup.sh --tests

cache=${PELIROW_CHROOT_CACHE:-$HOME/.cache/pelirow}
tarball=$cache/bookworm-buildd.tar
mkdir -p "$cache"

# The chroot, made once a week. The lock keeps two builds from making it at the same time.
exec 9>"$cache/.lock"
flock 9
if [[ -z $(find "$tarball" -maxdepth 0 -type f -mtime -7 2>/dev/null) ]]; then
    echo "package: making the build chroot $tarball (mmdebstrap, bookworm, buildd)"
    sources=()
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -s $f ]] && grep -qE '^[[:space:]]*(deb|Types:)' "$f" && sources+=("$f")
    done
    ((${#sources[@]})) || sources=(http://deb.debian.org/debian)
    rm -rf "$tarball" "$tarball.new"
    mmdebstrap --quiet --variant=buildd --mode=root --format=tar bookworm "$tarball.new" \
        "${sources[@]}"
    mv "$tarball.new" "$tarball"
fi
flock -u 9

stage=$root/build-deb
mkdir -p "$stage"
chroot_dir=$(mktemp -d "$stage/chroot.XXXXXX")
cleanup() {
    # The mounts lived in a mount namespace of their own and went with it; --one-file-system is
    # a second guard that this never deletes through one.
    rm -rf --one-file-system "$chroot_dir"
}
trap cleanup EXIT
tar -C "$chroot_dir" -xpf "$tarball"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$chroot_dir/build/pelirow"
tar -C "$root" --exclude=./.git --exclude='./build' --exclude='./build-*' --exclude=./run \
    --exclude=./dist -cf - . | tar -C "$chroot_dir/build/pelirow" -xf -

options=${DEB_BUILD_OPTIONS:-}
apt_profiles="" dpkg_profiles=""
if [[ " $options " == *" nocheck "* ]]; then
    apt_profiles="-P nocheck" dpkg_profiles="-Pnocheck"
fi
build_script=$(
    cat <<EOF
set -e
cd /build/pelirow
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq --no-install-recommends $apt_profiles ./ >/build/build-dep.log 2>&1 ||
    { cat /build/build-dep.log; exit 1; }
DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -b -us -uc $dpkg_profiles -j$(nproc)
EOF
)
# /proc, /dev and /dev/shm for the build and its tests, in a mount namespace that ends with it.
# Inside a chroot "/" is no mount point and its propagation cannot be changed: there the build's
# own tree is made a private mount instead, so that nothing mounted in it shows outside.
propagation=private
unshare --mount --propagation private true 2>/dev/null || propagation=unchanged
unshare --mount --propagation "$propagation" bash -euc '
    chroot_dir=$1 build_script=$2 propagation=$3
    if [[ $propagation != private ]]; then
        mount --bind "$chroot_dir" "$chroot_dir"
        mount --make-rprivate "$chroot_dir"
    fi
    mount -t proc proc "$chroot_dir/proc"
    mount --rbind /dev "$chroot_dir/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$chroot_dir/dev/shm"
    exec chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 /bin/bash -c "$build_script"
' unshare "$chroot_dir" "$build_script" "$propagation"

# The debug symbols go apart, so that `apt-get install ./dist/*.deb` installs the programs.
mkdir -p dist/debug
rm -f dist/*.deb dist/*.buildinfo dist/*.changes dist/debug/*
mv "$chroot_dir"/build/*-dbgsym_*.*deb dist/debug/ 2>/dev/null || true
mv "$chroot_dir"/build/*.deb "$chroot_dir"/build/*.buildinfo "$chroot_dir"/build/*.changes dist/
echo "Packages:"
ls -1 "$root"/dist/*.deb
