#!/usr/bin/env bash
# The README's main job as a new user runs it: scripts/run.sh on a machine
# without a display, the peer's prompt fed from a pipe. A greeting, a
# signature request and an ID capture must bring back exactly one signature
# reply and one ID reply (both answered by run.sh itself), and run.sh must end
# by itself after quit.
#   main_job.sh SOURCE_DIR BUILD_DIR [CLIENT]    (CLIENT: run.sh's --client; default its own choice)
# Exits 77 when a prerequisite is missing, except under CI=true, where that
# is an install fault and fails.
set -euo pipefail
SOURCE_DIR=$(realpath "$1")
BUILD_DIR=$(realpath --relative-to="$SOURCE_DIR" "$2")
CLIENT=(${3:+--client "$3"})
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vornts-main-job.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

missing() {
  if [ "${CI:-}" = true ]; then echo "main_job: missing prerequisite under CI=true: $*" >&2; exit 1; fi
  echo "main_job: skipped: $*"
  exit 77
}
for tool in ${3:-} Xvfb xdotool unshare; do command -v "$tool" >/dev/null || missing "$tool not installed"; done
[ -n "${3:-}" ] || command -v xfreerdp3 >/dev/null || command -v xfreerdp >/dev/null || missing "no FreeRDP client"

unset DISPLAY
status=0
printf 'startup\nsignature\nwait 60\nid 1 years auto\nwait 60\nquit\n' |
  HOME="$WORK/home" VORNTS_REPLIES="$WORK/replies" BUILD_DIR="$BUILD_DIR" \
    timeout 240 bash "$SOURCE_DIR/scripts/run.sh" --no-build "${CLIENT[@]}" \
    >"$WORK/out" 2>&1 || status=$?
cat "$WORK/out"

fail() { echo "main_job: $*" >&2; exit 1; }
[ "$status" -ne 124 ] || fail "run.sh did not end within 240 s"
[ "$status" -eq 0 ] || fail "run.sh exited with $status"
grep -q '^joined client=' "$WORK/out" || fail "no client joined the channel"
[ -z "${3:-}" ] || grep -q "^run.sh: $3 started" "$WORK/out" || fail "run.sh did not start $3"
! grep -q '^vornts-server: ' "$WORK/out" || fail "the peer reported an error"
[ "$(grep -c '^reply #' "$WORK/out")" -eq 2 ] || fail "expected exactly two replies"
grep -q '^reply #1 SendSignature(104) ' "$WORK/out" || fail "the first reply is not a signature"
grep -Eq '^reply #2 SendID\(101\) .*Data=[0-9]+ bytes .*ExpiryDate="[0-9]{4}-' "$WORK/out" ||
  fail "the second reply is not an ID picture with an expiry date"
[ -s "$WORK/replies/reply-0001.bin" ] && [ -s "$WORK/replies/reply-0002.bin" ] || fail "the reply frames were not saved"
echo "main_job: signature and ID replies received and run.sh ended"
