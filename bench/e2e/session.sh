# The set-up both round-trip benches share, sourced from the project's root:
# a work folder removed at exit with every process started here, a private
# Xvfb, the loopback peer and xfreerdp joined to it.

# The built plug-in, which xfreerdp gets in a private add-in folder
# (scripts/private-addins.sh): the machine's own stays as it is.
bench_require_addin() {
  PLUGIN=$(find "${BUILD_DIR:-build}" -name libvornts-client.so -type f -not -path '*/CMakeFiles/*' -print -quit)
  [ -n "$PLUGIN" ] || { echo "bench: libvornts-client.so not built in ${BUILD_DIR:-build}" >&2; exit 1; }
}

# WORK, and PIDS: what cleanup stops at exit, the last started first.
bench_start_work() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/vornts-bench.XXXXXX")
  PIDS=()
  trap bench_cleanup EXIT
}
bench_cleanup() {
  for (( i=${#PIDS[@]}-1; i>=0; i-- )); do kill "${PIDS[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}

bench_start_xvfb() {
  exec 7> >(cat >"$WORK/display")
  Xvfb -displayfd 7 -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  exec 7>&- # the display is known; without this the pipe's reader, and cleanup's wait, never end
  export DISPLAY=":$(head -n1 "$WORK/display")"
  unset QT_QPA_PLATFORM
}

# The peer ($1, more arguments after it), its commands written to fd 9, its
# output in $WORK/peer.out; PORT is where it listens.
bench_start_peer() {
  local peer=$1; shift
  mkfifo "$WORK/peer.in"
  "$peer" --port 0 --timestamps --state-dir "$WORK/state" "$@" <"$WORK/peer.in" >"$WORK/peer.out" 2>&1 &
  PIDS+=($!)
  exec 9>"$WORK/peer.in"
  for _ in $(seq 100); do grep -q 'listening' "$WORK/peer.out" && break; sleep 0.1; done
  PORT=$(grep -o 'listening 127.0.0.1:[0-9]*' "$WORK/peer.out" | cut -d: -f2)
}

# xfreerdp with the plug-in, until the peer has seen it join.
bench_start_client() {
  mkdir -p "$WORK/home"
  HOME="$WORK/home" bash scripts/private-addins.sh --link "$PLUGIN" -- xfreerdp "/v:127.0.0.1:$PORT" /cert:ignore /vc:vornts /size:800x600 >"$WORK/xfreerdp.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 300); do grep -q 'joined client' "$WORK/peer.out" && break; sleep 0.1; done
  grep -q 'joined client' "$WORK/peer.out" ||
    { echo "bench: the client did not join" >&2; cat "$WORK/xfreerdp.log" >&2; exit 1; }
}
