#!/bin/bash
# The pad window under a window manager (openbox) on a 1280x1024 Xvfb screen:
# the frame, which the manager adds after the window is shown, lies inside the
# screen's available area with the window. Exit 77 (skipped) without the tools.
#   pad_window_frame.sh TEST_PAD_LCD
set -u
program=$1
. "$(dirname "$0")/../../support/xvfb_pad.sh"
vorn_need_tools xvfb-run Xvfb openbox xprop
vorn_under_xvfb 1280x1024x24 "$0" "$@"
export VORN_EXPECT_WINDOW_FRAME=1
work=$(mktemp -d)
openbox >"$work/openbox.txt" 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null; wait; rm -rf "$work"' EXIT
for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" ||
    { echo "the window manager did not start"; cat "$work/openbox.txt"; exit 1; }
"$program" --gtest_filter='VirtualPadWindow.AShownWindow*'
