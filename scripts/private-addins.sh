#!/usr/bin/env bash
# Runs a command in a mount namespace of its own in which FreeRDP's add-in
# folders (FreeRDP 2's and 3's) are private: the built plug-in is linked there
# for the command alone, and whatever was there before - an installed
# package's plug-in above all - is left untouched for the rest of the machine.
# When the command ends the namespace and its private folders are gone:
# nothing needs putting back, and runs of several checkouts never see each
# other's link.
#
#   scripts/private-addins.sh [--link PLUGIN] [--] COMMAND [ARGS...]
#   scripts/private-addins.sh --dirs      prints the add-in folders, one a line
#
# The command keeps its process (exec all the way down), so its PID is the
# one the caller started. Needs root for the mount namespace; run by another
# user it goes through sudo and drops back to that user for the command.
set -euo pipefail

# FreeRDP looks for add-ins only in its compiled-in folder: the plugindir of
# its pkg-config file where it has one (FreeRDP 3), else libdir/freerdpN.
addin_dirs() {
  local multiarch libdir dir v
  multiarch=$(gcc -print-multiarch 2>/dev/null || dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
  for v in 2 3; do
    dir=$(pkg-config --variable=plugindir "freerdp$v" 2>/dev/null || true)
    if [ -z "$dir" ]; then
      libdir=$(pkg-config --variable=libdir "freerdp$v" 2>/dev/null || true)
      dir="${libdir:-/usr/lib/$multiarch}/freerdp$v"
    fi
    realpath -m "$dir"
  done
}

if [ "${1:-}" = "--dirs" ]; then
  addin_dirs
  exit 0
fi

PLUGIN=""
if [ "${1:-}" = "--link" ]; then
  PLUGIN=$(realpath -e "${2:?--link needs the plug-in}") || { echo "private-addins: no plug-in at $2" >&2; exit 2; }
  shift 2
fi
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: private-addins.sh [--link PLUGIN] [--] COMMAND [ARGS...]" >&2; exit 2; }

if [ -z "${VORNTS_PRIVATE_ADDINS_INSIDE:-}" ]; then
  SELF=$(realpath "$0")
  LINK=()
  [ -n "$PLUGIN" ] && LINK=(--link "$PLUGIN")
  if [ "$(id -u)" -eq 0 ]; then
    exec env VORNTS_PRIVATE_ADDINS_INSIDE=1 unshare -m --propagation private bash "$SELF" "${LINK[@]}" -- "$@"
  fi
  command -v sudo >/dev/null || { echo "private-addins: needs root (or sudo) for a private mount namespace" >&2; exit 77; }
  SUDO=(sudo)
  [ -t 0 ] || SUDO=(sudo -n)
  exec "${SUDO[@]}" env VORNTS_PRIVATE_ADDINS_INSIDE=1 VORNTS_PRIVATE_ADDINS_USER="$(id -u):$(id -g)" \
    HOME="$HOME" PATH="$PATH" unshare -m --propagation private bash "$SELF" "${LINK[@]}" -- "$@"
fi
unset VORNTS_PRIVATE_ADDINS_INSIDE

mapfile -t DIRS < <(addin_dirs)

# The folders' parents get a copy-on-write layer that lives in memory, so a
# folder FreeRDP's package never created can be made here too. Where the
# kernel has no overlay, a folder that exists gets a private copy instead.
mapfile -t PARENTS < <(for d in "${DIRS[@]}"; do dirname "$d"; done | sort -u)
OVERLAID=" "
for parent in "${PARENTS[@]}"; do
  [ -d "$parent" ] || continue
  layer=$(mktemp -d "${TMPDIR:-/tmp}/vornts-addins.XXXXXX")
  mount -t tmpfs -o mode=0700 vornts-addins "$layer"
  mkdir "$layer/upper" "$layer/work"
  if mount -t overlay vornts-addins -o "lowerdir=$parent,upperdir=$layer/upper,workdir=$layer/work" "$parent" 2>/dev/null; then
    # The layer stays alive under the overlay; its mount point can go.
    umount -l "$layer"
    OVERLAID+="$parent "
  else
    umount "$layer"
    for d in "${DIRS[@]}"; do
      [ "$(dirname "$d")" = "$parent" ] && [ -d "$d" ] || continue
      saved=$(mktemp -d "${TMPDIR:-/tmp}/vornts-addins.XXXXXX")
      cp -a "$d/." "$saved/"
      mount -t tmpfs -o mode=0755 vornts-addins "$d"
      cp -a "$saved/." "$d/"
      rm -rf "$saved"
    done
  fi
  rmdir "$layer"
done

if [ -n "$PLUGIN" ]; then
  for d in "${DIRS[@]}"; do
    if [ ! -d "$d" ]; then
      # Made only inside a private layer, never on the machine itself.
      case "$OVERLAID" in
        *" $(dirname "$d") "*) mkdir "$d" ;;
        *) echo "private-addins: $d does not exist and cannot be made privately here; not linked there" >&2; continue ;;
      esac
    fi
    ln -sfn "$PLUGIN" "$d/libvornts-client.so" || { echo "private-addins: cannot link the plug-in in $d" >&2; exit 1; }
  done
fi

if [ -n "${VORNTS_PRIVATE_ADDINS_USER:-}" ]; then
  ids=$VORNTS_PRIVATE_ADDINS_USER
  unset VORNTS_PRIVATE_ADDINS_USER
  exec setpriv --reuid "${ids%%:*}" --regid "${ids##*:}" --init-groups -- "$@"
fi
exec "$@"
