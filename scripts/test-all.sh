#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, the real-browser and
# real-server ones (label e2e) included, then builds the Debian packages in a clean chroot and
# checks them. Prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."

times=()
step_started=$SECONDS
step_name=""
step() {
    [[ -z $step_name ]] || times+=("$(printf '%4d s  %s' $((SECONDS - step_started)) "$step_name")")
    step_name=$1
    step_started=$SECONDS
    [[ -z $step_name ]] || echo "== test-all: $step_name"
}

step "install what is missing (debian/control)"
bash scripts/setup.sh --tests

step "build the program, the server and the tests"
bash scripts/build.sh -DBUILD_TESTING=ON

# The reply reader under libFuzzer for a short while, from the seed pages (copied, so the
# corpus in the tree stays as it is).
step "fuzz the reply reader"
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

step "run every test"
export QT_QPA_PLATFORM=offscreen
[[ $(id -u) -ne 0 ]] || export QTWEBENGINE_DISABLE_SANDBOX=1
ctest --test-dir "${PELIROW_BUILD_DIR:-build}" --output-on-failure --timeout 600

# pelirow-server and its tests again, under AddressSanitizer and UndefinedBehaviorSanitizer.
# A report from a test or from a server it starts fails that test (cmake/RunSanitized.cmake).
step "build the server and its tests with the sanitizers, and run them"
cmake -S . -B build-asan -G Ninja -DBUILD_TESTING=ON -DPELIROW_SERVER_ONLY=ON -DPELIROW_SANITIZE=ON >/dev/null
cmake --build build-asan --parallel "$(nproc)"
ctest --test-dir build-asan --output-on-failure --timeout 600

# The Debian packages, built in a clean chroot without their own test run (the same tests ran
# above on the same sources), then checked, installed, upgraded, run and purged on this machine.
step "build the Debian packages in a clean chroot"
DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" bash scripts/package.sh
step "check the packages"
bash scripts/check-packages.sh

step ""
echo "== test-all: passed"
printf '%s\n' "${times[@]}"
echo "$(printf '%4d s' "$SECONDS")  in all"
