#!/usr/bin/env bash
# Signs on the "Virtual Signature Pad" window with the mouse, as a person would:
# waits for the signing screen, drags a stroke inside the signing box, then taps
# Finish. Needs DISPLAY and xdotool.
#
#   sign-virtual-pad.sh                 sign once, on the pad window now open
#   sign-virtual-pad.sh --watch FILE    sign every time a line "sent CaptureSignature"
#                                       appears in FILE (the peer's output)
# Environment: SIGN_NO_FINISH=1 leaves the Finish tap to the caller;
# VORN_PAD_SETUP_WAIT seconds between the window opening and the
# signing screen (default 3.5: the pad shows its splash picture for 3 s first).
set -euo pipefail

NAME="^Virtual Signature Pad$"
LCD_WIDTH=240

find_pad() { # prints the window id; waits up to $1 seconds
  local deadline=$(( $(date +%s) + ${1:-10} )) wid
  while [ "$(date +%s)" -le "$deadline" ]; do
    wid=$(xdotool search --onlyvisible --name "$NAME" 2>/dev/null | head -n1 || true)
    if [ -n "$wid" ]; then echo "$wid"; return 0; fi
    sleep 0.1
  done
  return 1
}

sign_once() {
  local wid
  wid=$(find_pad 15) || { echo "sign-virtual-pad: no pad window" >&2; return 1; }
  sleep "${VORN_PAD_SETUP_WAIT:-3.5}"
  local WIDTH HEIGHT X Y SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  # The window shows the LCD at a whole-number scale.
  local scale=$(( WIDTH / LCD_WIDTH )); [ "$scale" -ge 1 ] || scale=1
  local lcd_h=$(( HEIGHT / scale ))
  at() { echo $(( $1 * scale + scale / 2 )) $(( $2 * scale + scale / 2 )); }
  # A wave through the middle of the signing box (rows 24 and below).
  local top=$(( 24 + 6 )) bottom=$(( lcd_h - 6 ))
  local mid=$(( (top + bottom) / 2 )) amp=$(( (bottom - top) / 3 ))
  # shellcheck disable=SC2046
  xdotool mousemove --window "$wid" $(at 30 "$mid") mousedown 1
  local i y
  for i in $(seq 1 14); do
    y=$(( mid + (i % 2 == 0 ? amp : -amp) ))
    # shellcheck disable=SC2046
    xdotool mousemove --window "$wid" $(at $(( 30 + i * 13 )) "$y")
    sleep 0.02
  done
  xdotool mouseup 1
  sleep 0.3
  # Finish is the button at the top right of the LCD.
  if [ -n "${SIGN_NO_FINISH:-}" ]; then return 0; fi
  # shellcheck disable=SC2046
  xdotool mousemove --window "$wid" $(at $(( LCD_WIDTH - 28 )) 12) click 1
  echo "sign-virtual-pad: signed and tapped Finish on window $wid"
}

if [ "${1:-}" = "--watch" ]; then
  FILE=${2:?--watch needs the peer output file}
  # A plain polling loop: no child outlives this script when it is stopped.
  seen=$(wc -l <"$FILE" 2>/dev/null || echo 0)
  while sleep 0.2; do
    total=$(wc -l <"$FILE" 2>/dev/null || echo 0)
    [ "$total" -gt "$seen" ] || continue
    if sed -n "$((seen + 1)),${total}p" "$FILE" | grep -q '^sent CaptureSignature'; then
      sign_once || true
    fi
    seen=$total
  done
else
  sign_once
fi
