#!/usr/bin/env bash
# Checks the Debian packages of a built tree (default: build):
#  1. builds them with cpack and runs lintian, which must report no error and
#     no warning;
#  2. as root, when neither package is installed already: installs both,
#     installs them again over themselves, purges them, and checks that none of
#     their files is left and that every path they touch - the FreeRDP add-in
#     folder above all - is exactly as it was. A file in the way (run.sh's
#     symlink to the built plug-in, say) is moved aside for the run and put
#     back as it was, whatever happens.
#  3. while installed: the man pages render without a warning, and a fresh
#     user's desktop session (Xvfb, a session bus, the XDG autostart entries
#     run as a desktop runs them at login) has the pad device running by
#     itself, so that a signature request through xfreerdp brings up the pad
#     window and, signed, a reply (check_installed_session below).
#  4. the workstation package on a clean root with only FreeRDP 3 and on one
#     with only FreeRDP 2: it installs, and the client loads its plug-in
#     (scripts/package-check-freerdp.sh).
# Takes a minute or two (the clean roots download their packages); .ci/run
# calls it after the test suite.
set -euo pipefail
BUILD_DIR=$(cd "${1:-build}" && pwd)
SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
cd "$BUILD_DIR"

rm -f vornts-client_*.deb vornts-server_*.deb
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
DEBS=(vornts-client_*.deb vornts-server_*.deb)
# lintian says it would rather not run as root; it is only reading the files.
lintian --fail-on error,warning --tag-display-limit 0 "${DEBS[@]}" 2> >(grep -v "running with root privileges" >&2)
echo "package-check: lintian clean: ${DEBS[*]}"

if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null; then
  echo "package-check: not root, install/remove not checked"
  exit 0
fi
for p in vornts-client vornts-server; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed"; then
    echo "package-check: $p is installed on this machine; install/remove not checked"
    exit 0
  fi
done

# FreeRDP 2's and FreeRDP 3's add-in folders: the package carries the plug-in for both.
mapfile -t ADDIN_DIRS < <(bash "$SOURCE_DIR/scripts/private-addins.sh" --dirs)
# The end-to-end tests point the add-in folder at the build tree under this
# lock; nobody else may find it changed while the packages come and go.
exec 9>/tmp/vornts-e2e-addin.lock
flock -w 600 9

# Every path the packages hold, and the add-in folder's whole content.
mapfile -t PATHS < <(for d in "${DEBS[@]}"; do dpkg-deb --fsys-tarfile "$d" | tar -t | sed 's|^\./|/|; s|/$||'; done |
                     grep -v '^$' | sort -u)
snapshot() {
  for p in "${PATHS[@]}" "${ADDIN_DIRS[@]}"; do
    if [ -L "$p" ] || [ -e "$p" ]; then
      if [ -d "$p" ] && [ ! -L "$p" ]; then stat -c '%n %F %a %U:%G' "$p"; else stat -c '%n %F %a %U:%G %s' "$p"; fi
      [ -L "$p" ] && echo "  -> $(readlink "$p")"
      [ -f "$p" ] && [ ! -L "$p" ] && sha256sum "$p" | cut -d' ' -f1
    else
      echo "$p absent"
    fi
  done
  { find "${ADDIN_DIRS[@]}" -mindepth 1 -printf '%p %y %m %l\n' 2>/dev/null || true; } | sort
}
BEFORE=$(snapshot)

# Files (not folders) already where the packages put theirs, moved aside.
ASIDE=$(mktemp -d /tmp/vornts-package-check.XXXXXX)
MOVED=()
for p in "${PATHS[@]}"; do
  if { [ -L "$p" ] || [ -e "$p" ]; } && [ ! -d "$p" ]; then
    mkdir -p "$ASIDE$(dirname "$p")"
    mv "$p" "$ASIDE$p"
    MOVED+=("$p")
  fi
done
restore() {
  dpkg --purge vornts-client vornts-server >/dev/null 2>&1 || true
  for p in "${MOVED[@]}"; do
    mkdir -p "$(dirname "$p")"
    mv -f "$ASIDE$p" "$p"
  done
  rm -rf "$ASIDE"
  end_installed_session
}
trap restore EXIT

fail() { echo "package-check: $*" >&2; exit 1; }

# --- The installed product as a user meets it ------------------------------------------

# Every installed man page as man shows it: not one formatter warning.
check_installed_man_pages() {
  local page warnings
  for page in /usr/share/man/man1/vornts-*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "man -l $page warns: $warnings"
  done
  echo "package-check: the installed man pages render without warnings"
}

# A user who never ran anything logs in: the session's autostart must start
# the pad device, and a signature request must find it and be answered.
SESSION_USER=""
SESSION_DIR=""
end_installed_session() {
  if [ -n "$SESSION_USER" ]; then
    # Whatever the session left running belongs to this throwaway user alone.
    pkill -KILL -U "$SESSION_USER" 2>/dev/null || true
    for _ in $(seq 50); do pgrep -U "$SESSION_USER" >/dev/null || break; sleep 0.1; done
    userdel "$SESSION_USER" 2>/dev/null || true
    SESSION_USER=""
  fi
  [ -z "$SESSION_DIR" ] || rm -rf "$SESSION_DIR"
  SESSION_DIR=""
}
check_installed_session() {
  local tool
  for tool in Xvfb dbus-run-session dex xdotool runuser useradd; do
    command -v "$tool" >/dev/null || fail "$tool is missing for the session check (scripts/install-deps.sh)"
  done
  local client
  client=$(command -v xfreerdp || command -v xfreerdp3 || true)
  [ -n "$client" ] || fail "no xfreerdp for the session check"
  SESSION_DIR=$(mktemp -d /tmp/vornts-session.XXXXXX)
  chmod 755 "$SESSION_DIR"
  SESSION_USER="vornts-check-$$"
  useradd --no-create-home --home-dir "$SESSION_DIR/home" --shell /bin/sh --user-group "$SESSION_USER" ||
    fail "cannot add the user $SESSION_USER for the session check"
  # What a login does: a home, and a runtime folder of the user's own.
  mkdir -m 700 "$SESSION_DIR/home" "$SESSION_DIR/run"
  chown "$SESSION_USER:" "$SESSION_DIR/home" "$SESSION_DIR/run"
  cp "$SOURCE_DIR/tools/vornts-server/sign-virtual-pad.sh" "$SESSION_DIR/sign-virtual-pad.sh"
  cat >"$SESSION_DIR/login.sh" <<'LOGIN'
# The session, as the user: a display, then a session bus with the autostart
# entries run in it as a desktop runs them at login.
set -euo pipefail
S=$1
exec 7>"$S/home/display"
Xvfb -displayfd 7 -screen 0 1280x1024x24 -nolisten tcp >"$S/home/xvfb.log" 2>&1 &
for _ in $(seq 100); do [ -s "$S/home/display" ] && break; sleep 0.1; done
exec 7>&-
export DISPLAY=":$(head -n1 "$S/home/display")"
exec dbus-run-session -- bash "$S/desktop.sh" "$S" "$2"
LOGIN
  cat >"$SESSION_DIR/desktop.sh" <<'DESKTOP'
set -euo pipefail
S=$1
H=$S/home
say() { echo "session: $*"; }
dex --autostart >"$H/autostart.log" 2>&1 || { cat "$H/autostart.log"; exit 1; }
sock="$XDG_RUNTIME_DIR/vorn-virtual-pad.sock"
for _ in $(seq 200); do [ -S "$sock" ] && break; sleep 0.1; done
[ -S "$sock" ] || { say "no pad device on $sock after the autostart"; cat "$H/autostart.log"; exit 1; }
say "the pad device runs, started by the session's autostart"
vornts-server --port 0 --state-dir "$H/state" --connect-timeout 60 signature "wait 90" quit >"$H/peer.out" 2>&1 &
peer=$!
for _ in $(seq 100); do grep -q '^listening' "$H/peer.out" && break; sleep 0.1; done
port=$(grep -o 'listening 127.0.0.1:[0-9]*' "$H/peer.out" | cut -d: -f2)
[ -n "$port" ] || { say "the peer did not listen"; cat "$H/peer.out"; exit 1; }
"$2" "/v:127.0.0.1:$port" /cert:ignore /vc:vornts /size:800x600 >"$H/xfreerdp.log" 2>&1 &
client=$!
for _ in $(seq 600); do grep -q '^sent CaptureSignature' "$H/peer.out" && break; sleep 0.1; done
grep -q '^sent CaptureSignature' "$H/peer.out" || { say "no signature request went out"; cat "$H/peer.out" "$H/xfreerdp.log"; exit 1; }
if ! bash "$S/sign-virtual-pad.sh"; then
  say "no pad window after the signature request"; cat "$H/peer.out" "$H/xfreerdp.log"; exit 1
fi
status=0
wait "$peer" || status=$?
kill "$client" 2>/dev/null || true
wait "$client" 2>/dev/null || true
grep -q '^reply #1 SendSignature(104) ' "$H/peer.out" && [ "$status" -eq 0 ] ||
  { say "no signature reply (peer exit $status)"; cat "$H/peer.out" "$H/xfreerdp.log"; exit 1; }
say "the pad window came up for the request and its signature was answered"
DESKTOP
  local status=0
  runuser -u "$SESSION_USER" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$SESSION_DIR/home" \
    USER="$SESSION_USER" LOGNAME="$SESSION_USER" SHELL=/bin/sh XDG_RUNTIME_DIR="$SESSION_DIR/run" \
    LANG=C.UTF-8 timeout 240 bash "$SESSION_DIR/login.sh" "$SESSION_DIR" "$client" || status=$?
  end_installed_session
  [ "$status" -eq 0 ] || fail "a fresh user's session did not get the pad by itself (status $status)"
  echo "package-check: a fresh session started the pad by itself and a signature request was answered"
}

dpkg -i "${DEBS[@]}" >/dev/null || fail "dpkg -i failed"
for d in "${ADDIN_DIRS[@]}"; do
  # -f follows FreeRDP 3's link to the one library.
  [ -f "$d/libvornts-client.so" ] || fail "the plug-in is not in $d"
done
for tool in vornts-devices vornts-image vornts-server; do
  "/usr/bin/$tool" --version >/dev/null || fail "$tool --version failed once installed"
  [ -f "/usr/share/man/man1/$tool.1.gz" ] || fail "no man page for $tool"
done
check_installed_man_pages
check_installed_session
dpkg -i "${DEBS[@]}" >/dev/null || fail "installing over itself failed"
dpkg --purge vornts-client vornts-server >/dev/null || fail "dpkg --purge failed"
for p in "${PATHS[@]}"; do
  if [ ! -d "$p" ] && { [ -L "$p" ] || [ -e "$p" ]; }; then fail "$p left behind after purge"; fi
done

trap - EXIT
restore
AFTER=$(snapshot)
if [ "$BEFORE" != "$AFTER" ]; then
  diff <(echo "$BEFORE") <(echo "$AFTER") >&2 || true
  fail "install and remove changed what was there"
fi
echo "package-check: install, reinstall and purge leave ${ADDIN_DIRS[*]} and every package path as they were"

# On machines with only FreeRDP 3 or only FreeRDP 2 (clean roots of their own).
bash "$SOURCE_DIR/scripts/package-check-freerdp.sh" "$BUILD_DIR"/vornts-client_*.deb
