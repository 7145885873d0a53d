#!/usr/bin/env bash
# Runs the scanner cases that cancel a page in the middle and after forced read
# errors in many copies at once against SANE's test backend, and counts the
# runs that hang. A hang is a run that has not finished after 20 s (a run takes
# well under a second). Usage:
#   bench/devices/sane_cancel_stress.sh [BUILD_DIR] [COPIES] [RUNS_PER_COPY]
set -euo pipefail
BUILD_DIR=${1:-build}
COPIES=${2:-24}
RUNS=${3:-40}
TEST="$BUILD_DIR/tests/platform/scanner/test_scanner_sane"
[ -x "$TEST" ] || { echo "no $TEST: build first" >&2; exit 2; }
export QT_QPA_PLATFORM=offscreen
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for _ in $(seq 1 "$COPIES"); do
    (
        for _ in $(seq 1 "$RUNS"); do
            rc=0
            timeout -s KILL 20 "$TEST" --gtest_filter='*Cancel*:*Forced*' >/dev/null 2>&1 || rc=$?
            echo "$rc" >>"$results"
        done
    ) &
done
wait
total=$(wc -l <"$results")
hangs=$(grep -cx 137 "$results" || true)
failures=$(grep -cvx '0\|137' "$results" || true)
echo "runs: $total  hangs: $hangs  failures: $failures"
[ "$hangs" -eq 0 ] && [ "$failures" -eq 0 ]
