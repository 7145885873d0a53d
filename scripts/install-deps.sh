#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and run.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # core libraries
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins
  nlohmann-json3-dev zlib1g-dev libdeflate-dev libsqlite3-dev sqlite3 libspdlog-dev libfmt-dev
  libopencv-dev libsane-dev sane-utils sane-airscan libv4l-dev v4l-utils libcanberra-dev sound-theme-freedesktop
  libpng-dev libjpeg-dev
  # RDP hosts (FreeRDP 2 here; FreeRDP 3 below) and the loopback peer
  freerdp2-x11 freerdp2-dev libfreerdp-server2-2 winpr-utils openssl libssl-dev
  # a Wayland session for the end-to-end tests (headless Weston, Qt's Wayland platform)
  weston qt6-wayland
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xdotool openbox x11-utils libx11-dev imagemagick trayer fonts-dejavu-core
  # the window thread's exit test (a fault inside Qt's own libraries)
  valgrind
  # windows driven by name over AT-SPI (the demo's capture answers, end-to-end tests)
  dbus-daemon at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  # the Wayland test's fake StatusNotifierItem tray
  python3-dbus python3-gi
  libleptonica-dev
  # the reply gzip's speed reference in bench/messages (igzip)
  libisal-dev
  # packaging checks (lintian on the built .deb; man pages rendered by man;
  # the pad's autostart entry run by an XDG autostart runner in a fresh session)
  lintian man-db dex
  # clean Debian roots with only FreeRDP 2 or only FreeRDP 3 for the package check
  debootstrap
  # the libFuzzer targets of tests/fuzz (clang and its fuzzer runtime)
  clang libclang-rt-14-dev
)

# FreeRDP 3 (xfreerdp3, wlfreerdp3): Debian 12 has it in bookworm-backports
# only; the suite is added beside the machine's own Debian archive.
FREERDP3=(freerdp3-x11 freerdp3-wayland freerdp3-dev)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# Another checkout's install (or the desktop's updater) may hold apt's lock:
# wait for it rather than fail.
APT_WAIT="-o DPkg::Lock::Timeout=900"
# Two checkouts set up at once (their tests may run side by side) take turns
# here, so the second one finds what the first installed.
exec 9>"${TMPDIR:-/tmp}/vornts-install-deps-$(id -u).lock"
flock 9
export DEBIAN_FRONTEND=noninteractive

# The archive this machine takes Debian from, as its own sources name it
# (deb822 .sources or one-line .list).
debian_archive() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         /(^|\n)Suites:[^\n]*[[:space:]]bookworm([[:space:]]|$)/ {
           for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { sub(/^URIs:[[:space:]]*/, "", $i); split($i, u, " "); print u[1]; exit }
         }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { if ($(i + 1) == "bookworm") print $i; break } }' "$f"
  done
}

freerdp3_missing=()
for p in "${FREERDP3[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || freerdp3_missing+=("$p")
done
if [ ${#freerdp3_missing[@]} -gt 0 ]; then
  if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" = bookworm ] &&
     ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    archive=$(debian_archive | head -n1)
    if [ -n "$archive" ]; then
      echo "install-deps: adding bookworm-backports from $archive (FreeRDP 3)"
      printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$archive" | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
    else
      echo "install-deps: no Debian archive found in the apt sources; FreeRDP 3 not installed" >&2
    fi
  fi
  $SUDO apt-get $APT_WAIT update -qq
  if apt-cache show freerdp3-x11 >/dev/null 2>&1; then
    echo "install-deps: installing ${freerdp3_missing[*]}"
    target=()
    if apt-cache policy freerdp3-x11 | grep -q bookworm-backports; then target=(-t bookworm-backports); fi
    $SUDO apt-get $APT_WAIT install -y -qq --no-install-recommends "${target[@]}" "${freerdp3_missing[@]}"
  else
    echo "install-deps: FreeRDP 3 is not available from this machine's apt sources" >&2
  fi
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get $APT_WAIT update -qq
$SUDO apt-get $APT_WAIT install -y -qq --no-install-recommends "${missing[@]}"
