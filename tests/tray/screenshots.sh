#!/usr/bin/env bash
# Screenshots of the tray window, its tray menu and the start-up greeting on a
# real X display (Xvfb) with trayer as the notification area.
#   tests/tray/screenshots.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=${1:?build dir}
out=${2:?output dir}
mkdir -p "$out"
demo="$build/tests/tray/tray_demo"

shoot() { # name, demo arguments...
  local name=$1
  shift
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    trayer --edge top --align right --widthtype request --height 28 --tint 0x2b2f36 --transparent true --alpha 0 &
    sleep 1
    "$0" --seconds 4 "$@" &
    sleep 2.5
    import -window root "'"$out/$name"'.png"
    wait %2' "$demo" "$@"
}

shoot window
shoot window-dark --skin "Fusion Dark"
shoot alert --no-window
