#!/usr/bin/env bash
# Builds the Debian packages pelirow, pelirow-server and pelirow-autostart into dist/ and
# prints their paths. As root, or as a user who may sudo.
#
# They are built in a clean Debian 12 build chroot, so that a package missing from
# debian/control's Build-Depends fails the build here instead of passing on a machine that
# happens to have it:
#   1. a bookworm "buildd" chroot made with mmdebstrap from this machine's apt sources, with
#      debian/control's Build-Depends installed by apt and nothing else but ccache, kept as a
#      tarball in $PELIROW_CHROOT_CACHE (default ~/.cache/pelirow); made anew once the
#      bookworm underneath is a week old, and when debian/control changed;
#   2. for every build, a fresh copy of it with the source tree copied in:
#      dpkg-checkbuilddeps checks the Build-Depends and dpkg-buildpackage -b builds, through
#      ccache with its cache in the same folder (an unchanged tree compiles in seconds);
#   3. the packages go to dist/ (debug symbols to dist/debug/).
# `package.sh --prepare` makes the chroot of step 1 alone (the test command has it made in the
# background while it builds the tree).
# DEB_BUILD_OPTIONS is passed on: nocheck skips the package's tests (the test command sets it,
# having run the same tests on the same sources just before).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ $(id -u) -ne 0 ]]; then
    exec sudo --preserve-env=DEB_BUILD_OPTIONS,PELIROW_CHROOT_CACHE bash "$0" "$@"
fi
command -v mmdebstrap >/dev/null || bash scripts/setup.sh --tests

prepare_only=false
case ${1:-} in
--prepare) prepare_only=true ;;
"") ;;
*)
    echo "package: unknown option $1 (--prepare)" >&2
    exit 2
    ;;
esac

options=${DEB_BUILD_OPTIONS:-}
apt_profiles="" dpkg_profiles=""
if [[ " $options " == *" nocheck "* ]]; then
    apt_profiles="-P nocheck" dpkg_profiles="-Pnocheck"
fi

cache=${PELIROW_CHROOT_CACHE:-$HOME/.cache/pelirow}
base=$cache/bookworm-buildd.tar
# One chroot with the build dependencies for a debian/control and its profiles.
deps_key=$( (cat debian/control; echo "$apt_profiles") | sha256sum | cut -c1-16)
deps=$cache/bookworm-buildd-deps-$deps_key.tar
mkdir -p "$cache/ccache"

# Runs a script in the chroot at $1 with /proc, /dev, /dev/shm and the compiler cache (at
# /ccache), in a mount namespace that ends with it. Inside a chroot "/" is no mount point and
# its propagation cannot be changed: there the chroot's own tree is made a private mount
# instead, so that nothing mounted in it shows outside.
in_chroot() {
    local propagation=private
    unshare --mount --propagation private true 2>/dev/null || propagation=unchanged
    unshare --mount --propagation "$propagation" bash -euc '
        chroot_dir=$1 script=$2 propagation=$3 ccache=$4
        if [[ $propagation != private ]]; then
            mount --bind "$chroot_dir" "$chroot_dir"
            mount --make-rprivate "$chroot_dir"
        fi
        mount -t proc proc "$chroot_dir/proc"
        mount --rbind /dev "$chroot_dir/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$chroot_dir/dev/shm"
        mkdir -p "$chroot_dir/ccache"
        mount --bind "$ccache" "$chroot_dir/ccache"
        exec chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            LANG=C.UTF-8 /bin/bash -c "$script"
    ' unshare "$1" "$2" "$propagation" "$cache/ccache"
}

# A folder for a chroot, removed when this script ends. The mounts lived in a mount namespace of
# their own and went with it; --one-file-system is a second guard that this never deletes
# through one.
stage=$root/build-deb
mkdir -p "$stage"
chroot_dir=$(mktemp -d "$stage/chroot.XXXXXX")
trap 'rm -rf --one-file-system "$chroot_dir"' EXIT
trap 'exit 143' TERM INT

# Step 1, under a lock that keeps two runs from making the chroot at the same time.
exec 9>"$cache/.lock"
flock 9
if [[ -z $(find "$base" -maxdepth 0 -type f -mtime -7 2>/dev/null) ]]; then
    echo "package: making the build chroot $base (mmdebstrap, bookworm, buildd)"
    sources=()
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -s $f ]] && grep -qE '^[[:space:]]*(deb|Types:)' "$f" && sources+=("$f")
    done
    ((${#sources[@]})) || sources=(http://deb.debian.org/debian)
    rm -rf "$base" "$base.new"
    mmdebstrap --quiet --variant=buildd --mode=root --format=tar bookworm "$base.new" \
        "${sources[@]}"
    mv "$base.new" "$base"
fi
if [[ ! $deps -nt $base ]]; then
    echo "package: installing the Build-Depends into the build chroot $deps"
    rm -f "$cache"/bookworm-buildd-deps-*.tar
    tar -C "$chroot_dir" -xpf "$base"
    cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf" 2>/dev/null || true
    mkdir -p "$chroot_dir/build/pelirow"
    cp -r debian "$chroot_dir/build/pelirow/"
    in_chroot "$chroot_dir" "
        set -e
        cd /build/pelirow
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq --no-install-recommends $apt_profiles ./ \
            >/build/build-dep.log 2>&1 || { cat /build/build-dep.log; exit 1; }
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ccache >/dev/null
        apt-get clean
        rm -rf /build/pelirow /build/build-dep.log"
    tar -C "$chroot_dir" -cf "$deps.new" .
    mv "$deps.new" "$deps"
    rm -rf --one-file-system "$chroot_dir"
    mkdir "$chroot_dir"
fi
flock -u 9
$prepare_only && exit 0

# Step 2.
tar -C "$chroot_dir" -xpf "$deps"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$chroot_dir/build/pelirow"
tar -C "$root" --exclude=./.git --exclude='./build' --exclude='./build-*' --exclude=./run \
    --exclude=./dist -cf - . | tar -C "$chroot_dir/build/pelirow" -xf -
build_script=$(
    cat <<EOF
set -e
cd /build/pelirow
dpkg-checkbuilddeps $dpkg_profiles
export CCACHE_DIR=/ccache CCACHE_BASEDIR=/build/pelirow CCACHE_MAXSIZE=4G
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -b -us -uc $dpkg_profiles -j$(nproc)
EOF
)
in_chroot "$chroot_dir" "$build_script"

# Step 3. The debug symbols go apart, so that `apt-get install ./dist/*.deb` installs the
# programs.
mkdir -p dist/debug
rm -f dist/*.deb dist/*.buildinfo dist/*.changes dist/debug/*
mv "$chroot_dir"/build/*-dbgsym_*.*deb dist/debug/ 2>/dev/null || true
mv "$chroot_dir"/build/*.deb "$chroot_dir"/build/*.buildinfo "$chroot_dir"/build/*.changes dist/
echo "Packages:"
ls -1 "$root"/dist/*.deb
