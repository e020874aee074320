#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, the real-browser and
# real-server ones (label e2e) included.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
bash scripts/build.sh -DBUILD_TESTING=ON

# The reply reader under libFuzzer for a short while, from the seed pages (copied, so the
# corpus in the tree stays as it is).
cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz
work=$(mktemp -d)
cp tests/fuzz/corpus/* "$work"
if ! build-fuzz/fuzz_reply_reader -max_total_time="${PELIROW_FUZZ_SECONDS:-30}" -max_len=4096 \
    -dict=tests/fuzz/markers.dict -artifact_prefix="$work/" "$work" >"$work/fuzz.log" 2>&1; then
    tail -n 60 "$work/fuzz.log"
    echo "fuzz_reply_reader found a failing input (above)"
    exit 1
fi
echo "fuzz_reply_reader: $(grep -E '^Done' "$work/fuzz.log")"
rm -rf "$work"

export QT_QPA_PLATFORM=offscreen
[[ $(id -u) -ne 0 ]] || export QTWEBENGINE_DISABLE_SANDBOX=1
ctest --test-dir "${PELIROW_BUILD_DIR:-build}" --output-on-failure --timeout 600

# pelirow-server and its tests again, under AddressSanitizer and UndefinedBehaviorSanitizer.
# A report from a test or from a server it starts fails that test (cmake/RunSanitized.cmake).
cmake -S . -B build-asan -G Ninja -DBUILD_TESTING=ON -DPELIROW_SERVER_ONLY=ON -DPELIROW_SANITIZE=ON >/dev/null
cmake --build build-asan --parallel "$(nproc)"
ctest --test-dir build-asan --output-on-failure --timeout 600

# The Debian packages: built (their own build runs the tests that need no browser or server),
# then checked, installed, upgraded, run and purged on this machine.
bash scripts/package.sh
bash scripts/check-packages.sh
