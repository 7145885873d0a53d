#!/bin/bash
# The pad test's signature window is modal; the pad is a device of its own and
# takes ink all the same. Under Xvfb: starts vornts-virtual-pad (stopped by its
# PID), opens the pad test, drags a signature on the pad window with xdotool
# and taps Finish: the test must end, with ink. Exit 77 (skipped) without the tools.
#   pad_test_modal_xdotool.sh PROBE DEVICE SIGN_SCRIPT
set -u
probe=$1 device=$2 sign=$3
for tool in xvfb-run Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "skipping: $tool not installed"; exit 77; }
done
if [ -z "${VORN_PAD_UNDER_XVFB:-}" ]; then
    VORN_PAD_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb
work=$(mktemp -d)
export VORN_VIRTUAL_PAD_SOCKET=$work/pad.sock VORN_VIRTUAL_PAD_CONFIG=$work/pad.ini
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait; rm -rf "$work"' EXIT
"$device" >"$work/device.txt" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q ' ready on ' "$work/device.txt" && break; sleep 0.1; done
grep -q ' ready on ' "$work/device.txt" || { echo "the pad device did not start"; cat "$work/device.txt"; exit 1; }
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
