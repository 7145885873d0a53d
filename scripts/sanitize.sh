#!/usr/bin/env bash
# The unit and integration tests again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer. Any report fails the run. The real-client
# end-to-end test is left to the plain build: xfreerdp itself is not
# instrumented and loading an instrumented plug-in into it needs LD_PRELOAD.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-asan}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=address,undefined \
  -DVORN_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
# Qt and the other system libraries keep some allocations to process exit on
# purpose; leak reports from them would drown ours, so leak checking is off.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$JOBS" --timeout 900 -LE e2e
