#!/usr/bin/env bash
# The unit and integration tests again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer. Any report fails the run. This build uses clang
# (scripts/test.sh builds with GCC), so every run also shows the whole tree,
# benchmarks included, compiles with both compilers. The real-client
# end-to-end test is left to the plain build: xfreerdp itself is not
# instrumented and loading an instrumented plug-in into it needs LD_PRELOAD.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-asan}
JOBS=${JOBS:-$(nproc)}
command -v clang++ >/dev/null || { echo "sanitize.sh: clang++ is missing (scripts/install-deps.sh)" >&2; exit 1; }
# A folder configured with another compiler earlier is configured afresh
# (CMake cannot switch compilers in place).
if [ -f "$BUILD_DIR/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$BUILD_DIR/CMakeCache.txt"; then
  rm -rf "$BUILD_DIR/CMakeCache.txt" "$BUILD_DIR/CMakeFiles"
fi
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVORN_SANITIZE=address,undefined -DVORN_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
# Qt and the other system libraries keep some allocations to process exit on
# purpose; leak reports from them would drown ours, so leak checking is off.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$JOBS" --timeout 900 -LE e2e
