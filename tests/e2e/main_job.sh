#!/usr/bin/env bash
# The README's main job as a new user runs it: scripts/run.sh on a machine
# without a display, the peer's prompt fed from a pipe. A greeting, a
# signature request and an ID capture must bring back exactly one signature
# reply and one ID reply (both answered by run.sh itself), and run.sh must end
# by itself after quit.
#   main_job.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
SOURCE_DIR=$(realpath "$1")
BUILD_DIR=$(realpath --relative-to="$SOURCE_DIR" "$2")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vornts-main-job.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

unset DISPLAY
status=0
# The add-in file is shared with the other real-session tests: one at a time.
printf 'startup\nsignature\nwait 60\nid 1 years auto\nwait 60\nquit\n' |
  HOME="$WORK/home" VORNTS_REPLIES="$WORK/replies" BUILD_DIR="$BUILD_DIR" \
    timeout 240 flock /tmp/vornts-e2e-addin.lock bash "$SOURCE_DIR/scripts/run.sh" --no-build \
    >"$WORK/out" 2>&1 || status=$?
cat "$WORK/out"

fail() { echo "main_job: $*" >&2; exit 1; }
[ "$status" -ne 124 ] || fail "run.sh did not end within 240 s"
[ "$status" -eq 0 ] || fail "run.sh exited with $status"
grep -q '^joined client=' "$WORK/out" || fail "no client joined the channel"
! grep -q '^vornts-server: ' "$WORK/out" || fail "the peer reported an error"
[ "$(grep -c '^reply #' "$WORK/out")" -eq 2 ] || fail "expected exactly two replies"
grep -q '^reply #1 SendSignature(104) ' "$WORK/out" || fail "the first reply is not a signature"
grep -Eq '^reply #2 SendID\(101\) .*Data=[0-9]+ bytes .*ExpiryDate="[0-9]{4}-' "$WORK/out" ||
  fail "the second reply is not an ID picture with an expiry date"
[ -s "$WORK/replies/reply-0001.bin" ] && [ -s "$WORK/replies/reply-0002.bin" ] || fail "the reply frames were not saved"
echo "main_job: signature and ID replies received and run.sh ended"
