#!/usr/bin/env bash
# The libFuzzer targets of tests/fuzz: builds them with clang (ASan + UBSan)
# in build-fuzz and runs each for a bounded time from its seed corpus, with
# the shared dictionary. A finding fails the run and leaves its input in
# build-fuzz/findings/<target>/.
#
#   scripts/fuzz.sh                  # every target for 3 s each (what CI runs)
#   scripts/fuzz.sh --time 3600      # long runs: an hour each
#   scripts/fuzz.sh --time 600 fuzz_inbound --jobs 4
#
# New inputs found in a run are kept in build-fuzz/corpus/<target>/ (the seeds
# under tests/fuzz/corpus stay as they are) and reused by the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
TIME=3 JOBS=1
TARGETS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) TIME=${2:?--time needs seconds}; shift 2 ;;
    --jobs) JOBS=${2:?--jobs needs a number}; shift 2 ;;
    -h|--help) sed -n 2,13p "$0"; exit 0 ;;
    fuzz_*) TARGETS+=("$1"); shift ;;
    *) echo "fuzz.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
ALL=(fuzz_gzip fuzz_request_json fuzz_dates fuzz_reply_frame fuzz_huffman_deflate fuzz_run_literal_coder fuzz_inbound)
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=("${ALL[@]}")

bash scripts/install-deps.sh
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (scripts/install-deps.sh)" >&2; exit 1; }
BUILD_DIR=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON -DVORN_HARDENING=OFF \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF -DVORN_BUILD_TOOLS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "${BUILD_JOBS:-$(nproc)}" --target "${TARGETS[@]}"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen
status=0
for target in "${TARGETS[@]}"; do
  seeds="$ROOT/tests/fuzz/corpus/${target#fuzz_}"
  work="$ROOT/$BUILD_DIR/corpus/$target"
  findings="$ROOT/$BUILD_DIR/findings/$target"
  mkdir -p "$work" "$findings"
  log="$ROOT/$BUILD_DIR/$target.log"
  echo "fuzz.sh: $target for ${TIME}s"
  # rss_limit_mb: one input may not make us hold more than a request may.
  if ! "$ROOT/$BUILD_DIR/tests/fuzz/$target" -max_total_time="$TIME" -jobs="$JOBS" -workers="$JOBS" \
      -dict="$ROOT/tests/fuzz/fuzz.dict" -rss_limit_mb=2048 -max_len=70000 -timeout=20 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$work" "$seeds" >"$log" 2>&1; then
    echo "fuzz.sh: $target FOUND SOMETHING (log $log, inputs in $findings)" >&2
    tail -40 "$log" >&2
    status=1
    continue
  fi
  # One line per target: executions, speed, coverage.
  # With --jobs the workers write fuzz-N.log in the current folder.
  execs=$( (grep -h '^Done [0-9]* runs' "$log" fuzz-*.log 2>/dev/null || true) | awk '{s+=$2} END {print s+0}')
  speed=$( (grep -h 'stat::average_exec_per_sec' "$log" || true) | tail -1 | awk '{print $2}')
  cov=$( (grep -ho 'cov: [0-9]*' "$log" fuzz-*.log 2>/dev/null || true) | tail -1)
  rm -f fuzz-*.log
  echo "fuzz.sh: $target ok: $execs executions, ${speed:-?}/s, $cov"
done
exit "$status"
