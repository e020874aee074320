#!/usr/bin/env bash
# Installs what building, running and testing Pelirow need, from Debian's archive.
# Only missing packages are installed, so a second run costs a second.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-webengine-dev libqt6webenginecore6-bin libgl-dev
    fonts-noto-cjk
    libsqlite3-dev libboost-dev libsodium-dev libssl-dev openssl
    xvfb xauth
)
if [[ "${1:-}" == "--tests" ]]; then
    packages+=(clang libclang-rt-14-dev)
fi
if [[ "${1:-}" == "--bench" ]]; then
    packages+=(clang libclang-rt-14-dev libbenchmark-dev wrk nginx-light curl python3)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
