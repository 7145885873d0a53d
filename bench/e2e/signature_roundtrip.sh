#!/usr/bin/env bash
# Times the signature round trip in a real session: from the pen lift of the
# Finish tap on the virtual pad to the SendSignature reply decoded at the peer.
#
#   bench/e2e/signature_roundtrip.sh [ROUNDS]      (default 5; BUILD_DIR=build)
#
# Runs under a private Xvfb with xfreerdp and vornts-server on loopback; the
# plug-in must be linked into FreeRDP's add-in folder (scripts/run.sh or the
# e2e tests do that). The pen lift is taken as the moment xdotool is asked to
# release the button, so each figure includes one xdotool start (a few ms).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROUNDS=${1:-5}
BUILD_DIR=${BUILD_DIR:-build}
PEER=$(find "$BUILD_DIR" -name vornts-server -type f -perm -u+x -print -quit)
PAD=$(find "$BUILD_DIR" -name vornts-virtual-pad -type f -perm -u+x -print -quit)
[ -n "$PEER" ] && [ -n "$PAD" ] || { echo "bench: build vornts-server and vornts-virtual-pad first" >&2; exit 1; }
. bench/e2e/session.sh
bench_require_addin
bench_start_work
bench_start_xvfb

# The pad device, as the plug-in finds it: its own program on a socket of this run.
export VORN_VIRTUAL_PAD_SOCKET="$WORK/pad.sock"
"$PAD" >"$WORK/pad.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do grep -q ' ready on ' "$WORK/pad.log" && break; sleep 0.1; done
grep -q ' ready on ' "$WORK/pad.log" || { echo "bench: the virtual pad did not start" >&2; cat "$WORK/pad.log" >&2; exit 1; }

bench_start_peer "$PEER"
bench_start_client

SIGN=tools/vornts-server/sign-virtual-pad.sh
times=()
for round in $(seq "$ROUNDS"); do
  before=$(grep -c '^t=[0-9.]* reply #' "$WORK/peer.out" || true)
  echo "signature 2" >&9
  # Sign as the helper does, but hold the Finish tap to time its release.
  wid=""
  for _ in $(seq 150); do
    wid=$(xdotool search --onlyvisible --name '^Virtual Signature Pad$' 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break; sleep 0.1
  done
  [ -n "$wid" ] || { echo "bench: no pad window" >&2; exit 1; }
  VORN_PAD_SETUP_WAIT=3.5 SIGN_NO_FINISH=1 bash "$SIGN" >/dev/null
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  scale=$(( WIDTH / 240 )); [ "$scale" -ge 1 ] || scale=1
  xdotool mousemove --window "$wid" $(( (240 - 28) * scale )) $(( 12 * scale )) mousedown 1
  t0=$(date +%s.%N)
  xdotool mouseup 1
  line=""
  for _ in $(seq 200); do
    line=$(grep '^t=[0-9.]* reply #' "$WORK/peer.out" | sed -n "$((before + 1))p")
    [ -n "$line" ] && break; sleep 0.05
  done
  [ -n "$line" ] || { echo "bench: round $round: no reply" >&2; exit 1; }
  t1=${line#t=}; t1=${t1%% *}
  ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
  times+=("$ms")
  echo "round $round: ${ms} ms  ($(echo "$line" | cut -d' ' -f3-5))"
  sleep 3.2 # the throttle lets one signature request through every 3 s
done
printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  printf "signature round trip (pen lift -> reply decoded at the peer), %d rounds: median %.1f ms, min %.1f ms, max %.1f ms\n",
    NR, (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }'
echo "disconnect" >&9
