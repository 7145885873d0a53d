#!/bin/bash
# Drags the mouse across the "Virtual Signature Pad" window under Xvfb as a
# person would, checks that the pad saw ink and a pen lift, takes a screenshot
# of the screen and checks that the window shows exactly what the LCD holds.
# Exit 77 (skipped) when the tools are missing.
set -u
probe=$1
shot=${2:-pad-window.png}
. "$(dirname "$0")/../../support/xvfb_pad.sh"
vorn_need_tools xvfb-run Xvfb xdotool import convert compare
vorn_under_xvfb 1024x768x24 "$0" "$@"
work=$(mktemp -d)
out=$work/probe.txt
trap 'rm -rf "$work"' EXIT
"$probe" "$work/lcd.png" >"$out" 2>&1 &
pid=$!
for _ in $(seq 100); do
    win=$(xdotool search --name "Virtual Signature Pad" 2>/dev/null | head -n1)
    [ -n "$win" ] && grep -q ready "$out" && break
    sleep 0.1
done
if [ -z "${win:-}" ]; then
    echo "the pad window did not appear"; cat "$out"; kill "$pid" 2>/dev/null; exit 1
fi
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")" # X, Y, WIDTH, HEIGHT
echo "window $win at $X,$Y size ${WIDTH}x$HEIGHT"
# Inside the signature box (LCD rows 24 and below, scale 3): a zig-zag.
xdotool mousemove --window "$win" 60 150 mousedown 1
for i in $(seq 1 20); do
    xdotool mousemove --window "$win" $((60 + i * 25)) $((150 + (i % 2) * 120))
    sleep 0.02
done
xdotool mouseup 1
sleep 1
import -window root "$shot" && echo "screenshot: $shot"
wait "$pid"
rc=$?
cat "$out"
grep -q "penup points=" "$out" || { echo "no pen lift reached the component"; exit 1; }
[ "$rc" -eq 0 ] || exit "$rc"
# The window's client area, scaled back down to LCD pixels, against the LCD itself.
scale=$((WIDTH / 240))
convert "$shot" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -colorspace Gray -scale "240x$((HEIGHT / scale))!" \
    -threshold 50% "$work/window.png"
convert "$work/lcd.png" -colorspace Gray -threshold 50% "$work/lcd-mono.png"
diff=$(compare -metric AE "$work/window.png" "$work/lcd-mono.png" null: 2>&1)
echo "pixels differing between the window and the LCD: $diff"
[ "$diff" = "0" ] || exit 1
exit 0
