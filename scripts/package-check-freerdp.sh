#!/usr/bin/env bash
# Installs the workstation package on two clean Debian 12 roots, one with only
# FreeRDP 3 (xfreerdp3, from bookworm-backports) and one with only FreeRDP 2
# (xfreerdp, which apt picks there by itself from the package's dependency),
# and checks in each that the client then loads the installed plug-in from its
# own add-in folder. The roots are made with debootstrap in a folder of this
# run, everything mounted for them lives in a mount namespace of this run, and
# both are removed at the end: the machine itself is not touched.
#   package-check-freerdp.sh vornts-client_*.deb      (root; package-check.sh calls it)
set -euo pipefail
DEB=$(realpath -e "${1:?usage: package-check-freerdp.sh vornts-client.deb}")
fail() { echo "package-check-freerdp: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot)"
command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/install-deps.sh installs it)"

# The archive this machine takes Debian from, as its apt sources name it.
ARCHIVE=$(awk 'BEGIN { RS = ""; FS = "\n" }
  /(^|\n)Suites:[^\n]*[[:space:]]bookworm([[:space:]]|$)/ {
    for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { sub(/^URIs:[[:space:]]*/, "", $i); split($i, u, " "); print u[1]; exit }
  }' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
ARCHIVE=${ARCHIVE:-http://deb.debian.org/debian}

WORK=$(mktemp -d /var/tmp/vornts-freerdp-roots.XXXXXX)
trap 'rm -rf --one-file-system "$WORK"' EXIT
echo "package-check-freerdp: a clean Debian 12 root from $ARCHIVE"
debootstrap --variant=minbase bookworm "$WORK/base" "$ARCHIVE" >"$WORK/debootstrap.log" 2>&1 ||
  { tail -20 "$WORK/debootstrap.log"; fail "debootstrap failed"; }
cp "$DEB" "$WORK/base/tmp/vornts-client.deb"
mkdir -p "$WORK/cache"

# One root per FreeRDP: a copy-on-write layer over the clean one, packages
# fetched once into a shared cache. Runs in a mount namespace of its own, so
# every mount goes with it.
check_root() { # $1 = 2 or 3
  local v=$1
  local root="$WORK/root$v"
  mkdir -p "$root" "$WORK/upper$v" "$WORK/work$v"
  unshare -m --propagation private bash -euo pipefail -c '
    base=$1 root=$2 upper=$3 work=$4 cache=$5 v=$6 archive=$7
    mount -t overlay vornts-root -o "lowerdir=$base,upperdir=$upper,workdir=$work" "$root"
    mount --bind "$cache" "$root/var/cache/apt/archives"
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    if [ "$v" = 3 ]; then
      printf "deb %s bookworm-backports main\n" "$archive" >"$root/etc/apt/sources.list.d/backports.list"
      client=xfreerdp3; extra="freerdp3-x11/bookworm-backports"
    else
      client=xfreerdp; extra=""
    fi
    # shellcheck disable=SC2086
    if ! { chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
           chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
             /tmp/vornts-client.deb $extra xvfb; } >"$root/tmp/apt.log" 2>&1; then
      tail -20 "$root/tmp/apt.log" >&2; echo "the package did not install" >&2; exit 1
    fi
    installed=$(chroot "$root" dpkg-query -W -f="\${db:Status-Abbrev} \${Package}\n" freerdp2-x11 freerdp3-x11 \
                freerdp3-wayland freerdp3-sdl 2>/dev/null | awk "\$1 == \"ii\" { printf \"%s \", \$2 }" || true)
    echo "package-check-freerdp: FreeRDP $v root has: $installed"
    case "$v:$installed" in
      2:*freerdp3*|3:*freerdp2*) echo "the root for FreeRDP $v has the other one too" >&2; exit 1 ;;
    esac
    # The client loads its static add-ins before it connects: a closed port
    # on the loopback is enough. The plug-in says where it was loaded from
    # (the library itself, which FreeRDP 3 reaches through its folder link:
    # the only place it looks).
    chroot "$root" bash -euo pipefail -c "
      mkdir -p /tmp/home
      Xvfb :57 -nolisten tcp >/tmp/xvfb.log 2>&1 &
      xvfb=\$!
      for _ in \$(seq 50); do [ -e /tmp/.X11-unix/X57 ] && break; sleep 0.1; done
      set +e
      DISPLAY=:57 HOME=/tmp/home timeout 60 $client /v:127.0.0.1:9 /cert:ignore /vc:vornts,loglevel:info >/tmp/client.log 2>&1
      status=\$?
      set -e
      kill \$xvfb
      log=\$(cat /tmp/home/.local/share/Vorn/RDPClient/Log*.txt 2>/dev/null || true)
      if ! grep -q \"plug-in .* loaded from /usr/lib/x86_64-linux-gnu/freerdp[23];\" <<<\"\$log\"; then
        echo \"$client (exit \$status) did not load the installed plug-in:\" >&2
        tail -20 /tmp/client.log >&2; echo \"\$log\" >&2; exit 1
      fi
      grep \"loaded from\" <<<\"\$log\" | sed \"s/^/package-check-freerdp: $client: /\"
    "
  ' check "$WORK/base" "$root" "$WORK/upper$v" "$WORK/work$v" "$WORK/cache" "$v" "$ARCHIVE" ||
    fail "the package on a machine with only FreeRDP $v"
}
check_root 3
check_root 2
echo "package-check-freerdp: the package installs with only FreeRDP 3 and with only FreeRDP 2, and each client loads its plug-in"
