#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
# Real sessions run their FreeRDP client in a mount namespace of their own
# (scripts/private-addins.sh), so the machine's add-in folders stay as they
# were and two checkouts can run this at the same time.
# A test that could not run for want of a prerequisite is listed as skipped at
# the end; with CI=true a skipped real-session test fails the run, since there
# a missing prerequisite is an install fault.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$JOBS" --timeout 600 || status=$?

# Skips, from the full log of every test: GoogleTest's "[  SKIPPED ]" cases
# with the reason printed before them, and whole tests ctest did not run.
LOG=Testing/Temporary/LastTest.log
skips=$(awk '
  /^[0-9]+\/[0-9]+ Testing: / { test = $3 }
  /: Skipped$/ { getline why; reason = why }
  /^\[  SKIPPED \] [^0-9].* \([0-9]+ ms\)$/ { n[test ": " reason]++ }
  END { for (k in n) { split(k, p, ": "); print p[1] ": " n[k] " case(s): " substr(k, length(p[1]) + 3) } }
' "$LOG" 2>/dev/null | sort)
whole=$(sed -n 's/^ *[0-9]* - \(.*\) (Skipped)$/\1/p' Testing/Temporary/LastTestsFailed.log 2>/dev/null || true)
if [ -n "$skips" ] || [ -n "$whole" ]; then
  echo
  echo "test.sh: skipped, not run:"
  [ -z "$skips" ] || sed 's/^/  /' <<<"$skips"
  [ -z "$whole" ] || sed 's/^/  /; s/$/ (whole test)/' <<<"$whole"
  if [ "${CI:-}" = true ] && grep -q '^e2e_' <<<"$skips"$'\n'"$whole"; then
    echo "test.sh: real-session tests were skipped under CI: their prerequisites must be installed" >&2
    status=1
  fi
fi
exit "$status"
