#!/bin/bash
# The pad window under a window manager (openbox) on a 1280x1024 Xvfb screen:
# the frame, which the manager adds after the window is shown, lies inside the
# screen's available area with the window. Exit 77 (skipped) without the tools.
#   pad_window_frame.sh TEST_PAD_LCD
set -u
program=$1
for tool in xvfb-run Xvfb openbox xprop; do
    command -v "$tool" >/dev/null || { echo "skipping: $tool not installed"; exit 77; }
done
if [ -z "${VORN_PAD_UNDER_XVFB:-}" ]; then
    VORN_PAD_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb VORN_EXPECT_WINDOW_FRAME=1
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
