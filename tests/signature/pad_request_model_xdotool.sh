#!/bin/bash
# A request for the wired pad on a Wi-Fi pad device, signed by the bundled
# signer as a server's test would: the strokes must lie inside the signing box
# of the LCD that is there. Under Xvfb: starts vornts-virtual-pad set to the
# Wi-Fi model (stopped by its PID), sends the request through the signature
# branch, signs with the signer. Exit 77 (skipped) without the tools.
#   pad_request_model_xdotool.sh PROBE DEVICE SIGN_SCRIPT
set -u
probe=$1 device=$2 sign=$3
. "$(dirname "$0")/../support/xvfb_pad.sh"
vorn_need_tools xvfb-run Xvfb xdotool
vorn_under_xvfb 1024x768x24 "$0" "$@"
work=$(mktemp -d)
export VORN_VIRTUAL_PAD_SOCKET=$work/pad.sock VORN_VIRTUAL_PAD_CONFIG=$work/pad.ini
printf '[pad]\nmodel=wifi\nscale=3\n' >"$VORN_VIRTUAL_PAD_CONFIG"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait; rm -rf "$work"' EXIT
vorn_start_pad_device "$device" "$work"
"$probe" 1 >"$work/probe.txt" 2>&1 &
probe_pid=$!
pids+=($probe_pid)
for _ in $(seq 100); do grep -q 'request handled' "$work/probe.txt" && break; sleep 0.1; done
bash "$sign" || { cat "$work/probe.txt" "$work/device.txt"; exit 1; }
wait "$probe_pid"
rc=$?
cat "$work/probe.txt"
exit "$rc"
