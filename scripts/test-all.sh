#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, the real-browser and
# real-server ones (label e2e) included.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
bash scripts/build.sh -DBUILD_TESTING=ON
export QT_QPA_PLATFORM=offscreen
[[ $(id -u) -ne 0 ]] || export QTWEBENGINE_DISABLE_SANDBOX=1
ctest --test-dir "${PELIROW_BUILD_DIR:-build}" --output-on-failure --timeout 600
