#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and run.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # core libraries
  qt6-base-dev qt6-base-dev-tools libqt6svg6-dev qt6-image-formats-plugins
  nlohmann-json3-dev zlib1g-dev libdeflate-dev libsqlite3-dev sqlite3 libspdlog-dev libfmt-dev
  libopencv-dev libsane-dev sane-utils sane-airscan libv4l-dev v4l-utils libcanberra-dev sound-theme-freedesktop
  libpng-dev libjpeg-dev
  # RDP host and loopback peer
  freerdp2-x11 freerdp2-dev libfreerdp-server2-2 winpr-utils openssl libssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xdotool x11-utils libx11-dev imagemagick trayer fonts-dejavu-core
  # the window thread's exit test (a fault inside Qt's own libraries)
  valgrind
  # windows driven by name over AT-SPI (the demo's capture answers, end-to-end tests)
  dbus-daemon at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  libleptonica-dev
  # packaging checks (lintian on the built .deb; man pages rendered by man;
  # the pad's autostart entry run by an XDG autostart runner in a fresh session)
  lintian man-db dex
  # the libFuzzer targets of tests/fuzz (clang and its fuzzer runtime)
  clang libclang-rt-14-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
