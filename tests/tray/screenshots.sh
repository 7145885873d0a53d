#!/usr/bin/env bash
# Screenshots of the tray window and of the start-up greeting on a real X
# display (Xvfb) with trayer as the notification area.
#   tests/tray/screenshots.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$(realpath "${1:?build dir}")
out=$(realpath -m "${2:?output dir}")
mkdir -p "$out"

# One shot: a fresh display, the tray host, the demo, then the whole screen.
shoot() { # name, demo arguments...
  local name=$1
  shift
  OUT="$out/$name.png" DEMO="$build/tests/tray/tray_demo" xvfb-run -a -s "-screen 0 1280x800x24" \
    bash -c '
      trayer --edge top --align right --widthtype request --height 28 --SetDockType true &
      sleep 1
      "$DEMO" --seconds 4 "$@" &
      sleep 2.5
      import -window root "$OUT"
      wait "$!"
      kill %1 2>/dev/null || true' shoot "$@"
  echo "$out/$name.png"
}

shoot window
shoot window-dark --skin "Fusion Dark"
shoot alert --no-window
shoot menu --no-window --menu
