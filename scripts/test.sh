#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
# SANE's test backend can deadlock in its own reader thread when a page is
# cancelled under heavy load (a C-library lock left held by a cancelled thread;
# see docs/devices.md). A test that times out is run again; a test that fails
# is not.
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$JOBS" --repeat after-timeout:3 --timeout 600
