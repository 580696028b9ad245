#!/usr/bin/env bash
# Target kernel for the kernel modules and the virtual-machine tests.
#
# Debian's headers package depends on the kernel image package, and the host
# must never get the target kernel installed. So the headers, their kbuild
# tools and the image of the pinned version (kernel/KVERSION) are downloaded
# and unpacked together into one cache root; modules build against
# <root>/usr/src/linux-headers-<ver> and the VM boots <root>/boot/vmlinuz-<ver>.
# Idempotent and non-interactive.
set -euo pipefail
cd "$(dirname "$0")/../.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

kver="$(tr -d '[:space:]' < kernel/KVERSION)"
base="${kver%-amd64}"                       # 6.12.<n>+deb12
cache="${QUENTA_VM_CACHE:-/var/cache/quenta-vm}/$kver"
pkgs=("linux-image-$kver" "linux-headers-$kver" "linux-headers-$base-common" "linux-kbuild-$base")

# The target kernel is published in bookworm-backports (and in the security
# suite); backports are never picked by default, so every package below is
# fetched by its exact name.
. scripts/lib/debian-suite.sh
if debian_suite_source bookworm-backports; then
  $SUDO apt-get update -q
fi

if [ -e "$cache/.complete" ]; then
  echo "kernel.sh: Linux $kver ready in $cache/root"
  exit 0
fi

if ! apt-cache show "linux-image-$kver" >/dev/null 2>&1; then
  $SUDO apt-get update -q
fi
if ! apt-cache show "linux-image-$kver" >/dev/null 2>&1; then
  echo "kernel.sh: linux-image-$kver is not offered by apt. Offered versions:" >&2
  apt-cache search --names-only '^linux-image-6\.12\.[0-9]+\+deb12-amd64$' >&2 || true
  echo "kernel.sh: write one of them to kernel/KVERSION" >&2
  exit 1
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"; chown _apt "$tmp" 2>/dev/null || true
(cd "$tmp" && apt-get download -q "${pkgs[@]}")

$SUDO rm -rf "$cache"
$SUDO mkdir -p "$cache/root"
for deb in "$tmp"/*.deb; do
  $SUDO dpkg-deb -x "$deb" "$cache/root"
done
# The headers' Makefile includes the common tree by its absolute install path.
hdr="$cache/root/usr/src/linux-headers-$kver"
$SUDO sed -i "s|/usr/src/|$cache/root/usr/src/|" "$hdr/Makefile"
$SUDO depmod -b "$cache/root" "$kver"
$SUDO touch "$cache/.complete"
echo "kernel.sh: Linux $kver unpacked in $cache/root"
