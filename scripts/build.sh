#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (or $PELIROW_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache.sh
build_dir=${PELIROW_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja "${ccache_args[@]}" "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
