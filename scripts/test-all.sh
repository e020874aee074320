#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, the real-browser and
# real-server ones (label e2e) included, then builds the Debian packages in a clean chroot and
# checks them. Prints how long each step took, also when one failed, and then which step it
# was, with the own output of each test that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache.sh

times=()
step_started=$SECONDS
step_name=""
failed_tests_in="" # the build folder whose tests failed, if any
step() {
    [[ -z $step_name ]] || times+=("$(printf '%4d s  %s' $((SECONDS - step_started)) "$step_name")")
    step_name=$1
    step_started=$SECONDS
    [[ -z $step_name ]] || echo "== test-all: $step_name"
}

# Each failed test's output as CTest kept it: what failed, where, then its last lines (a
# server's log can be long).
print_failed_tests() {
    local dir=$1/Testing/Temporary name output
    [[ -f $dir/LastTestsFailed.log ]] || return 0
    while IFS=: read -r _ name; do
        output=$(awk -v name="$name" '
            $0 ~ "^[0-9]+/[0-9]+ Test: " name "$" { inside = 1 }
            inside { print }
            inside && index($0, "\"" name "\" end time") == 1 { inside = 0 }
        ' "$dir/LastTest.log")
        echo "---- $name: what failed"
        grep -E -A1 '^(FAIL!|XPASS|QFATAL)' <<<"$output" | head -n 40 || true
        echo "---- $name: the last 120 lines of its output"
        tail -n 120 <<<"$output"
    done <"$dir/LastTestsFailed.log"
}

finish() {
    local status=$?
    [[ -z ${chroot_pid:-} ]] || kill -TERM -- "-$chroot_pid" 2>/dev/null || true
    [[ -z ${test_tmpdir:-} ]] || remove_test_tmpdir
    step ""
    if ((status != 0)); then
        [[ -z $failed_tests_in ]] || print_failed_tests "$failed_tests_in"
        echo "== test-all: FAILED at step: ${times[-1]#*  }"
    else
        echo "== test-all: passed"
    fi
    printf '%s\n' "${times[@]}"
    echo "$(printf '%4d s' "$SECONDS")  in all"
}
trap finish EXIT

# Every test of a build folder, one a core at a time, the longest first (their COST, and the
# times CTest measured once a run has timed them).
run_tests() {
    if ! ctest --test-dir "$1" --output-on-failure --timeout 600 --parallel "$(nproc)"; then
        failed_tests_in=$1
        return 1
    fi
}

step "install what is missing (debian/control)"
bash scripts/setup.sh --tests

# The packages' build chroot is mostly downloading and unpacking: it is made in the background
# while the tree compiles, in a process group of its own that a failure stops.
chroot_log=$(mktemp)
DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" setsid bash scripts/package.sh --prepare \
    >"$chroot_log" 2>&1 &
chroot_pid=$!

step "build the program, the server and the tests"
bash scripts/build.sh -DBUILD_TESTING=ON

# The reply reader under libFuzzer for a short while, from the seed pages (copied, so the
# corpus in the tree stays as it is).
step "fuzz the reply reader"
cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ "${ccache_args[@]}" >/dev/null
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
source scripts/test-env.sh
run_tests "${PELIROW_BUILD_DIR:-build}"

# pelirow-server and its tests again, under AddressSanitizer and UndefinedBehaviorSanitizer.
# A report from a test or from a server it starts fails that test (cmake/RunSanitized.cmake).
step "build the server and its tests with the sanitizers, and run them"
cmake -S . -B build-asan -G Ninja -DBUILD_TESTING=ON -DPELIROW_SERVER_ONLY=ON -DPELIROW_SANITIZE=ON \
    "${ccache_args[@]}" >/dev/null
cmake --build build-asan --parallel "$(nproc)"
run_tests build-asan

# The Debian packages, built in a clean chroot without their own test run (the same tests ran
# above on the same sources), then checked, installed, upgraded, run and purged on this machine.
step "build the Debian packages in a clean chroot"
if ! wait "$chroot_pid"; then
    cat "$chroot_log"
    echo "making the build chroot failed (above)"
    exit 1
fi
chroot_pid=""
DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" bash scripts/package.sh
step "check the packages"
bash scripts/check-packages.sh
