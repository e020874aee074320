#!/usr/bin/env bash
# Runs the real-browser and real-server tests (label e2e) of a build folder several times in a
# row beside a CPU hog that keeps every core busy (stress-ng, from Debian), as on a machine
# that has other work: they wait for the events they act on, so they pass there too. Lists
# each run's result and time; exits non-zero when a run failed.
#
#   bash scripts/stress-check.sh [BUILD_DIR] [RUNS]     (default: build, 5)
#   PELIROW_STRESS_JOBS  tests run at once (default: one a core, as the test command runs them)
#   PELIROW_STRESS_TESTS a ctest -R pattern to run fewer tests
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
runs=${2:-5}
jobs=${PELIROW_STRESS_JOBS:-$(nproc)}
[[ -d $build_dir ]] || { echo "stress-check: no build folder $build_dir" >&2; exit 2; }
command -v stress-ng >/dev/null || bash scripts/setup.sh --tests

source scripts/test-env.sh

stress-ng --cpu "$(nproc)" --quiet &
hog=$!
trap 'kill "$hog" 2>/dev/null; wait "$hog" 2>/dev/null || true; remove_test_tmpdir' EXIT

logs=$build_dir/stress-check
mkdir -p "$logs"
results=()
failures=0
for ((run = 1; run <= runs; run++)); do
    started=$SECONDS
    log=$logs/run-$run.log
    if ctest --test-dir "$build_dir" -L e2e ${PELIROW_STRESS_TESTS:+-R "$PELIROW_STRESS_TESTS"} \
        --output-on-failure --timeout 900 --parallel "$jobs" >"$log" 2>&1; then
        outcome=passed
    else
        outcome="FAILED: $(tr '\n' ' ' <"$build_dir/Testing/Temporary/LastTestsFailed.log")"
        failures=$((failures + 1))
    fi
    results+=("$(printf 'run %d  %4d s  %s  (%s)' "$run" $((SECONDS - started)) "$outcome" \
        "$(grep -E '^[0-9]+% tests passed' "$log" || echo 'no summary')")")
    echo "${results[-1]}"
done
echo "== stress-check: $build_dir, $runs runs beside stress-ng --cpu $(nproc), $jobs tests at once"
printf '%s\n' "${results[@]}"
echo "logs in $logs"
((failures == 0))
