#!/bin/bash
# The pad test's signature window is modal; the pad is a device of its own and
# takes ink all the same. Under Xvfb: starts vornts-virtual-pad (stopped by its
# PID), opens the pad test, drags a signature on the pad window with xdotool
# and taps Finish: the test must end, with ink. Exit 77 (skipped) without the tools.
#   pad_test_modal_xdotool.sh PROBE DEVICE SIGN_SCRIPT
set -u
probe=$1 device=$2 sign=$3
. "$(dirname "$0")/../support/xvfb_pad.sh"
vorn_need_tools xvfb-run Xvfb xdotool
vorn_under_xvfb 1024x768x24 "$0" "$@"
work=$(mktemp -d)
export VORN_VIRTUAL_PAD_SOCKET=$work/pad.sock VORN_VIRTUAL_PAD_CONFIG=$work/pad.ini
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait; rm -rf "$work"' EXIT
vorn_start_pad_device "$device" "$work"
"$probe" >"$work/probe.txt" 2>&1 &
probe_pid=$!
pids+=($probe_pid)
# The modal window is up before the pad shows its signing screen.
for _ in $(seq 100); do xdotool search --onlyvisible --name "^Signature" >/dev/null 2>&1 && break; sleep 0.1; done
bash "$sign" || { cat "$work/probe.txt" "$work/device.txt"; exit 1; }
wait "$probe_pid"
rc=$?
cat "$work/probe.txt"
grep -q "pad test finished" "$work/probe.txt" || { echo "Finish did not end the pad test"; exit 1; }
exit "$rc"
