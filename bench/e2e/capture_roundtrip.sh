#!/usr/bin/env bash
# Times a capture reply in a real session: from the Save press in the capture
# window to the last byte of the reply at the peer, for an A4 colour page from
# SANE's test scanner at 300 dpi (2480 x 3507), a 1920 x 1080 camera-like frame
# (loaded from disc) and a snapshot of the demo's synthetic camera. Splits each
# figure into PNG, Base64/JSON, gzip and the rest (channel transfer: the save
# path, the channel writes, FreeRDP, TLS on loopback and the peer's
# reassembly), and models the same reply over a 10 Mbit/s link (bytes on the
# wire / link rate + the CPU parts) for every libdeflate level and zlib's
# Huffman-only strategy, to choose the plug-in's gzip setting.
#
#   bench/e2e/capture_roundtrip.sh [ROUNDS]      (default 3; BUILD_DIR=build)
#
# Runs under a private Xvfb with xfreerdp and vornts-server on loopback, the
# capture window driven by name over AT-SPI (tools/vornts-server/
# capture-window.py; Save is pressed with a real mouse click and the moment is
# taken just before xdotool starts, so each figure includes one xdotool start).
# The plug-in must be linked into FreeRDP's add-in folder (scripts/run.sh or the
# e2e tests do that); the CPU parts are measured by build/bench/e2e/
# capture_reply_parts on the frames the peer received.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
ROUNDS=${1:-3}
BUILD_DIR=${BUILD_DIR:-build}
PEER=$(find "$BUILD_DIR" -name vornts-server -type f -perm -u+x -print -quit)
PARTS=$(find "$BUILD_DIR" -name capture_reply_parts -type f -perm -u+x -print -quit)
[ -n "$PEER" ] && [ -n "$PARTS" ] || { echo "bench: build vornts-server and capture_reply_parts first" >&2; exit 1; }
. bench/e2e/session.sh
bench_require_addin
[ -x /usr/libexec/at-spi-bus-launcher ] && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
  { echo "bench: at-spi2-core and python3-pyatspi are needed (scripts/install-deps.sh)" >&2; exit 1; }

bench_start_work
bench_start_xvfb

dbus-daemon --session --fork --nopidfile --print-address=8 --print-pid=9 8>"$WORK/bus.address" 9>"$WORK/bus.pid"
PIDS+=("$(cat "$WORK/bus.pid")")
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$WORK/bus.address")
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$WORK/at-spi.log" 2>&1 &
PIDS+=($!)

# SANE's test backend alone: an A4 colour page at 300 dpi. The demo camera at 1920 x 1080.
mkdir -p "$WORK/sane"
echo test >"$WORK/sane/dll.conf"
printf '%s\n' 'number_of_devices 1' 'mode Color' 'resolution 300.0' 'test-picture "Color pattern"' \
  'geometry_max 300.0' 'br_x 210.0' 'br_y 297.0' >"$WORK/sane/test.conf"
export SANE_CONFIG_DIR="$WORK/sane"
export VORN_DEMO_SYNTHETIC_CAMERA=1920x1080
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

bench_start_peer "$PEER" --save-replies "$WORK/replies"
bench_start_client

DRIVE=(/usr/bin/python3 "$ROOT/tools/vornts-server/capture-window.py")
: >"$WORK/rounds"
frames=0
run_round() { # $1 = kind label, $2 = request, $3 = source
  local before out saved line t1 ms bytes
  before=$(grep -c '^t=[0-9.]* frame #' "$WORK/peer.out" || true)
  echo "$2" >&9
  out=$("${DRIVE[@]}" save --source "$3" --mouse --timeout 60) ||
    { echo "bench: $1: the capture window was not answered: $out" >&2; exit 1; }
  saved=$(echo "$out" | sed -n 's/^capture-window: saved at \([0-9]*\)$/\1/p')
  line=""
  for _ in $(seq 600); do
    line=$(grep '^t=[0-9.]* frame #' "$WORK/peer.out" | sed -n "$((before + 1))p" || true)
    [ -n "$line" ] && break; sleep 0.05
  done
  [ -n "$line" ] || { echo "bench: $1: no reply" >&2; exit 1; }
  t1=${line#t=}; t1=${t1%% *}
  bytes=${line##*bytes=}
  ms=$(awk -v a="$saved" -v b="$t1" 'BEGIN { printf "%.1f", b * 1000 - a }')
  frames=$((frames + 1))
  echo "$1 $ms $bytes $(printf '%s/replies/reply-%04d.bin' "$WORK" "$frames")" >>"$WORK/rounds"
  echo "$1 round: ${ms} ms, ${bytes} bytes on the wire"
  # Let the peer decode and print the reply before the next request.
  for _ in $(seq 200); do
    [ "$(grep -c '^t=[0-9.]* reply #' "$WORK/peer.out" || true)" -ge "$frames" ] && break; sleep 0.05
  done
}

# A 1920 x 1080 frame as a real camera delivers it (sensor noise, no flat
# areas): the synthetic camera's own frames are flat colours that PNG packs
# into a few KB, and its snapshot is trimmed to the document by the profile.
convert -seed 7 -size 1920x1080 plasma:fractal -attenuate 0.5 +noise Gaussian -depth 8 PNG24:"$WORK/photo.png"

for _ in $(seq "$ROUNDS"); do run_round page attachment scanner; done
for _ in $(seq "$ROUNDS"); do run_round photo "id 1 years auto" "$WORK/photo.png"; done
for _ in $(seq "$ROUNDS"); do run_round camera "id 1 years auto" camera; done

# The CPU parts, on the last frame of each kind.
for kind in page photo camera; do
  frame=$(awk -v k="$kind" '$1 == k { f = $4 } END { print f }' "$WORK/rounds")
  "$PARTS" "$frame" 7 >"$WORK/parts-$kind"
done

# BENCH_KEEP=DIR keeps the reply frames and the figures for a closer look.
if [ -n "${BENCH_KEEP:-}" ]; then mkdir -p "$BENCH_KEEP" && cp -r "$WORK/replies" "$WORK"/rounds "$WORK"/parts-* "$BENCH_KEEP/"; fi

/usr/bin/python3 - "$WORK" <<'PY'
import statistics, sys
work = sys.argv[1]
LINK = 10e6  # bits per second
rounds = [l.split() for l in open(work + "/rounds")]
print()
print("| reply | picture | wire bytes | Save -> last byte (median, loopback) | PNG | Base64/JSON | gzip | channel transfer | modelled at 10 Mbit/s |")
print("|---|---|---|---|---|---|---|---|---|")
choices = []
for kind in ("page", "photo", "camera"):
    times = [float(r[1]) for r in rounds if r[0] == kind]
    wire = int([r for r in rounds if r[0] == kind][-1][2])
    parts = dict(l.split() for l in open("%s/parts-%s" % (work, kind)))
    total = statistics.median(times)
    png, js, gz = float(parts["png_ms"]), float(parts["json_ms"]), float(parts["gzip_ms"])
    channel = max(0.0, total - png - js - gz)
    cpu = png + js + gz
    wan = wire * 8 / LINK * 1000 + cpu
    share = lambda v: "%.0f ms (%.0f%%)" % (v, 100 * v / total)
    print("| %s | %s | %d | %.0f ms (min %.0f, max %.0f, %d rounds) | %s | %s | %s | %s | %.0f ms |" % (
        kind, parts["picture"], wire, total, min(times), max(times), len(times),
        share(png), share(js), share(gz), share(channel), wan))
    choices.append((kind, parts, png + js, channel, total, gz))
print()
print("gzip setting (libdeflate levels and zlib's Huffman-only strategy; loopback estimated from the measured run):")
print()
print("| level | " + " | ".join("%s gzip bytes | %s gzip ms | %s loopback ms | %s 10 Mbit/s ms" % (k, k, k, k)
                                for k, *_ in choices) + " |")
print("|---|" + "---|" * (4 * len(choices)))
levels = ["level_%d" % l for l in
          sorted({int(k.split("_")[1]) for k in choices[0][1] if k.startswith("level_") and k.endswith("_ms")})]
levels.append("zlib_huffman")
best = {}
for level in levels:
    cells = []
    for kind, parts, pre, channel, total, gz in choices:
        b = int(parts[level + "_bytes"]); ms = float(parts[level + "_ms"])
        wire = b + 4
        # Loopback: the CPU parts with this level, and the channel's share
        # scaled by the bytes it carries (TLS and the chunks cost per byte).
        loop = pre + ms + channel * b / int(parts["gzip_bytes"])
        wan = wire * 8 / LINK * 1000 + pre + ms
        best.setdefault(kind, []).append((wan, level))
        cells += ["%d" % b, "%.0f" % ms, "%.0f" % loop, "%.0f" % wan]
    print("| %s | %s |" % (level, " | ".join(cells)))
print()
for kind in best:
    wan, level = min(best[kind])
    print("%s: the least modelled 10 Mbit/s time is %s (%.0f ms)" % (kind, level, wan))
PY
