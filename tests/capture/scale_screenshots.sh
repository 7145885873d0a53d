#!/usr/bin/env bash
# Screenshots of the capture window on front-desk screens at their scales
# (Xvfb): 1280x1024 at 100 % and 200 %, 1366x768 at 125 %, each light and
# dark, and the box Save gives without a driver's name over the window.
#   tests/capture/scale_screenshots.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$(realpath "${1:?build dir}")
out=$(realpath -m "${2:?output dir}")
mkdir -p "$out"
demo="$build/tests/capture/capture_window_demo"
[ -x "$demo" ] || { echo "build the capture_window_demo target first" >&2; exit 1; }

shoot() { # name, screen, scale, skin, extra...
  local name=$1 screen=$2 scale=$3 skin=$4
  shift 4
  QT_SCALE_FACTOR=$scale xvfb-run -a -s "-screen 0 ${screen}x24" \
    "$demo" --scenario id --skin "$skin" --out "$out/$name.png" "$@" >/dev/null
  echo "$out/$name.png"
}

for look in Light Dark; do
  lower=$(echo "$look" | tr '[:upper:]' '[:lower:]')
  shoot "capture-1280x1024-100-$lower" 1280x1024 1 "Fusion $look"
  shoot "capture-1280x1024-200-$lower" 1280x1024 2 "Fusion $look"
  shoot "capture-1366x768-125-$lower" 1366x768 1.25 "Fusion $look"
  shoot "box-driver-name-$lower" 1280x1024 1 "Fusion $look" --box
done
