#!/usr/bin/env bash
# The plug-in's main job: a live RDP session with the VORNTS channel.
#
# Installs what is needed, builds, starts the loopback terminal-server peer
# (vornts-server) and a FreeRDP client with the built plug-in, and drops you at
# the peer's prompt to send requests. The client gets the plug-in in a private
# mount namespace (scripts/private-addins.sh): FreeRDP's add-in folders, and
# an installed package's plug-in in them, stay as they are for the rest of the
# machine. Without a display everything runs under a private Xvfb. With
# --server HOST the client connects to a real terminal server instead and no
# peer is started.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

usage() {
  cat <<'USAGE'
Usage: scripts/run.sh [--client NAME] [--server HOST[:PORT]] [--port N] [--no-build] [--no-autosign]
                     [--print-command] [-- CLIENT-ARGS...]
  --client NAME   the FreeRDP client: xfreerdp3, wlfreerdp3, sdl-freerdp3 (FreeRDP 3) or
                  xfreerdp (FreeRDP 2); default: the one installed, FreeRDP 3 first
                  (wlfreerdp3 on a Wayland desktop without X, else xfreerdp3)
  --server HOST   connect the client to a real terminal server (you log on there); its
                  certificate is checked by the client as always (it asks you about an
                  unknown one; pass /cert:tofu after -- to trust it on first use)
  --port N        port of the loopback peer (default: any free port)
  --no-build      use the existing build in $BUILD_DIR (default build/)
  --no-autosign   under Xvfb, do not sign the virtual pad or answer capture windows automatically
  --print-command print the client's command line this run would use, and exit
  -- ARGS         further arguments for the client (e.g. /u:USER with --server)
USAGE
}

SERVER="" PORT=0 BUILD=1 AUTOSIGN=1 PRINT=0 CLIENT=""
EXTRA=()
while [ $# -gt 0 ]; do
  case "$1" in
    --client)
      CLIENT=${2:?--client needs a name}
      case "$CLIENT" in
        xfreerdp|xfreerdp3|wlfreerdp3|sdl-freerdp3) ;;
        *) echo "run.sh: unknown client $CLIENT (xfreerdp, xfreerdp3, wlfreerdp3 or sdl-freerdp3)" >&2; exit 2 ;;
      esac
      shift 2 ;;
    --server) SERVER=${2:?--server needs a host}; shift 2 ;;
    --port) PORT=${2:?--port needs a number}; shift 2 ;;
    --no-build) BUILD=0; shift ;;
    --no-autosign) AUTOSIGN=0; shift ;;
    --print-command) PRINT=1; shift ;;
    -h|--help) usage; exit 0 ;;
    --) shift; EXTRA=("$@"); break ;;
    *) echo "run.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done

# The client: the one asked for, else the installed one, FreeRDP 3 first. On
# a Wayland desktop without X the Wayland client; elsewhere (and under our own
# Xvfb) the X11 one.
if [ -z "$CLIENT" ]; then
  CANDIDATES=(xfreerdp3 xfreerdp wlfreerdp3 sdl-freerdp3)
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ -z "${DISPLAY:-}" ]; then CANDIDATES=(wlfreerdp3 sdl-freerdp3 xfreerdp3 xfreerdp); fi
  for c in "${CANDIDATES[@]}"; do
    if command -v "$c" >/dev/null; then CLIENT=$c; break; fi
  done
  if [ -z "$CLIENT" ]; then
    if [ "$PRINT" -eq 1 ]; then CLIENT=xfreerdp3; else
      echo "run.sh: no FreeRDP client installed (xfreerdp3, wlfreerdp3, sdl-freerdp3 or xfreerdp)" >&2; exit 1
    fi
  fi
fi
FREERDP3=0
case "$CLIENT" in *3) FREERDP3=1 ;; esac
if [ "$CLIENT" = wlfreerdp3 ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "$PRINT" -eq 0 ]; then
  echo "run.sh: wlfreerdp3 needs a Wayland desktop (WAYLAND_DISPLAY is not set); use xfreerdp3 here" >&2
  exit 2
fi

# The client's command line, in CLIENT_CMD. Certificate checks are skipped
# only for the bundled peer on the loopback, whose certificate is made afresh
# by every run; a real terminal server's is checked, since the user then types
# a password into that session.
client_command() { # $1 = host[:port], $2 = loopback (1) or a real server (0)
  CLIENT_CMD=("$CLIENT" "/v:$1")
  if [ "$2" -eq 1 ]; then
    CLIENT_CMD+=(/cert:ignore)
    # The loopback peer checks no password, but FreeRDP 3 asks for one on the
    # terminal without it; a throwaway one per run.
    if [ "$FREERDP3" -eq 1 ]; then
      CLIENT_CMD+=(/sec:tls /u:vornts "/p:$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')")
    fi
  fi
  CLIENT_CMD+=(/vc:vornts /size:1024x768 "${EXTRA[@]}")
}

if [ "$PRINT" -eq 1 ]; then
  if [ -n "$SERVER" ]; then client_command "$SERVER" 0; else client_command "127.0.0.1:$PORT" 1; fi
  printf '%s\n' "${CLIENT_CMD[@]}"
  exit 0
fi

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ "$BUILD" -eq 1 ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS" --target vornts-client vornts-server vornts-virtual-pad
fi

PLUGIN=$(find "$ROOT/$BUILD_DIR" -name libvornts-client.so -type f -not -path '*/CMakeFiles/*' -print -quit)
PEER=$(find "$ROOT/$BUILD_DIR" -name vornts-server -type f -perm -u+x -print -quit)
PAD=$(find "$ROOT/$BUILD_DIR" -name vornts-virtual-pad -type f -perm -u+x -print -quit)
[ -n "$PLUGIN" ] || { echo "run.sh: libvornts-client.so not built" >&2; exit 1; }

# FreeRDP looks for add-ins only in its compiled-in folder; the client runs in
# a mount namespace of its own in which the built plug-in is linked there.
ADDINS=(bash "$ROOT/scripts/private-addins.sh" --link "$PLUGIN" --)

RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vornts-run.XXXXXX")
PIDS=()
cleanup() {
  # Children are stopped by their own PIDs, newest first.
  for (( i=${#PIDS[@]}-1; i>=0; i-- )); do kill "${PIDS[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # VORNTS_KEEP_LOGS=1 keeps the run's logs (xfreerdp, the automatic answers).
  if [ -n "${VORNTS_KEEP_LOGS:-}" ]; then echo "run.sh: logs kept in $RUN_DIR" >&2; else rm -rf "$RUN_DIR"; fi
}
trap cleanup EXIT

HEADLESS=0
# A Wayland desktop without X is a display too, for the Wayland client.
if [ -z "${DISPLAY:-}" ] && { [ -z "${WAYLAND_DISPLAY:-}" ] || [ "$CLIENT" != wlfreerdp3 ]; }; then
  HEADLESS=1
  exec 7> >(cat > "$RUN_DIR/display")
  Xvfb -displayfd 7 -screen 0 1280x1024x24 -nolisten tcp >"$RUN_DIR/xvfb.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do [ -s "$RUN_DIR/display" ] && break; sleep 0.1; done
  # Xvfb has written its display: let go of the pipe so that its reader ends
  # (cleanup's wait would otherwise wait for it for ever).
  exec 7>&-
  [ -s "$RUN_DIR/display" ] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$RUN_DIR/display")"
  echo "run.sh: no display; running under Xvfb on $DISPLAY"
fi
# The plug-in must draw on the desktop (X or Wayland, as Qt finds it), not offscreen.
unset QT_QPA_PLATFORM

# The Virtual Signature Pad is a device of its own, as a real pad is: it runs
# beside xfreerdp, on a socket of this run (a pad the tester already runs on
# the desktop is left alone), and is stopped by its PID at the end.
if [ -n "$PAD" ]; then
  export VORN_VIRTUAL_PAD_SOCKET="$RUN_DIR/pad.sock"
  "$PAD" >"$RUN_DIR/pad.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do grep -q ' ready on ' "$RUN_DIR/pad.log" 2>/dev/null && break; sleep 0.1; done
  if grep -q ' ready on ' "$RUN_DIR/pad.log"; then
    echo "run.sh: $(grep -o 'vornts-virtual-pad: .* ready' "$RUN_DIR/pad.log") (pid ${PIDS[-1]}, log $RUN_DIR/pad.log)"
  else
    echo "run.sh: the virtual pad did not start (log $RUN_DIR/pad.log); signatures cannot be taken" >&2
  fi
else
  echo "run.sh: vornts-virtual-pad not built; signatures cannot be taken" >&2
fi

start_client() { # $1 = host:port of the loopback peer
  # Its log goes to a file so that it does not mix with the prompt.
  client_command "$1" 1
  "${ADDINS[@]}" "${CLIENT_CMD[@]}" >"$RUN_DIR/client.log" 2>&1 </dev/null &
  echo $! >"$RUN_DIR/client.pid"
  echo "run.sh: $CLIENT started (pid $!, log $RUN_DIR/client.log)"
}

stop_client() {
  # Ending the peer drops the connection, after which xfreerdp exits by itself
  # (a signal would skip the plug-in's Disconnected and Terminated).
  local pid
  pid=$(cat "$RUN_DIR/client.pid" 2>/dev/null) || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
}

if [ -n "$SERVER" ]; then
  # In the foreground, on this terminal: the client asks here about a
  # certificate it does not know.
  echo "run.sh: session with the terminal server $SERVER; close its window to end."
  client_command "$SERVER" 0
  set +e
  "${ADDINS[@]}" "${CLIENT_CMD[@]}"
  STATUS=$?
  set -e
  exit "$STATUS"
fi

[ -n "$PEER" ] || { echo "run.sh: vornts-server not built" >&2; exit 1; }

# The demo offers SANE's test scanner beside any real one, so that a machine
# without hardware has something to scan from: our own SANE folder first (the
# system's backends plus "test"), then the system's for every other backend.
SANE_DIR="$RUN_DIR/sane"
mkdir -p "$SANE_DIR"
{ grep -Ev '^[[:space:]]*(#|$)' /etc/sane.d/dll.conf 2>/dev/null | grep -vx test; echo test; } >"$SANE_DIR/dll.conf"
if [ -f /etc/sane.d/test.conf ]; then
  # Without its own test.conf the backend scans 1 x 1 pixel pages; A4 in colour.
  sed -e 's/^geometry_max .*/geometry_max 300.0/' -e 's/^br_x .*/br_x 210.0/' -e 's/^br_y .*/br_y 297.0/' \
      -e 's/^mode .*/mode Color/' -e 's/^resolution .*/resolution 150.0/' \
      -e 's/^test-picture .*/test-picture "Color pattern"/' /etc/sane.d/test.conf >"$SANE_DIR/test.conf"
fi
export SANE_CONFIG_DIR="$SANE_DIR:"
# And a synthetic camera, registered inside the plug-in for this demo only: the
# plug-in reads this variable in its demo hook and registers no camera without
# it. VORN_DEMO_SYNTHETIC_CAMERA=1920x1080 (sizes, comma-separated) chooses the frames.
export VORN_DEMO_SYNTHETIC_CAMERA=${VORN_DEMO_SYNTHETIC_CAMERA:-1}

if [ "$HEADLESS" -eq 1 ] && [ "$AUTOSIGN" -eq 1 ]; then
  # Nobody can see the pad under Xvfb: sign it the way a person would, with
  # the mouse, whenever it opens.
  touch "$RUN_DIR/peer.out"
  bash "$ROOT/tools/vornts-server/sign-virtual-pad.sh" --watch "$RUN_DIR/peer.out" >"$RUN_DIR/autosign.log" 2>&1 &
  PIDS+=($!)
  echo "run.sh: the virtual pad is signed automatically under Xvfb (log $RUN_DIR/autosign.log)"

  # Nor the capture window: it is answered by name over AT-SPI (a private
  # session bus with the accessibility bus on it), with the demo camera for an
  # ID or a driver's ID and the test scanner for an attachment.
  if command -v dbus-daemon >/dev/null && [ -x /usr/libexec/at-spi-bus-launcher ] &&
     /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    dbus-daemon --session --fork --nopidfile --print-address=8 --print-pid=9 \
      8>"$RUN_DIR/bus.address" 9>"$RUN_DIR/bus.pid"
    PIDS+=("$(cat "$RUN_DIR/bus.pid")")
    export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$RUN_DIR/bus.address")
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$RUN_DIR/at-spi.log" 2>&1 &
    PIDS+=($!)
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    /usr/bin/python3 "$ROOT/tools/vornts-server/capture-window.py" --watch "$RUN_DIR/peer.out" \
      >"$RUN_DIR/autocapture.log" 2>&1 &
    PIDS+=($!)
    echo "run.sh: capture windows are answered automatically under Xvfb (log $RUN_DIR/autocapture.log)"
  else
    echo "run.sh: no AT-SPI (dbus-daemon, at-spi2-core, python3-pyatspi): capture windows stay unanswered"
  fi
fi

REPLIES=${VORNTS_REPLIES:-$HOME/.local/state/vornts-server/replies/$(date +%Y%m%d-%H%M%S)}
echo "run.sh: replies are saved in $REPLIES"
# xfreerdp starts once the peer listens; the peer itself owns the prompt.
(
  for _ in $(seq 100); do grep -q '^listening' "$RUN_DIR/peer.out" 2>/dev/null && break; sleep 0.1; done
  listen=$(grep -o '^listening 127.0.0.1:[0-9]*' "$RUN_DIR/peer.out" | head -n1 | cut -d' ' -f2)
  if [ -z "$listen" ]; then echo "run.sh: vornts-server did not start" >&2; exit 1; fi
  start_client "$listen"
) &
PIDS+=($!)
set +e
"$PEER" --port "$PORT" --save-replies "$REPLIES" | tee "$RUN_DIR/peer.out"
STATUS=${PIPESTATUS[0]}
set -e
stop_client
exit "$STATUS"
