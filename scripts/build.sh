#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (or $PELIROW_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${PELIROW_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
