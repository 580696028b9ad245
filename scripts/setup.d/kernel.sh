#!/usr/bin/env bash
# Target kernel for the kernel modules and the virtual-machine tests.
#
# Debian's headers package depends on the kernel image package, and the host
# must never get the target kernel installed. So the headers, their kbuild
# tools and the image of one 6.12 point release are downloaded and unpacked
# together into one cache root; modules build against
# <root>/usr/src/linux-headers-<ver> and the VM boots <root>/boot/vmlinuz-<ver>.
# Which release, and where it is recorded: scripts/lib/kernel-version.sh.
# Idempotent and non-interactive.
set -euo pipefail
cd "$(dirname "$0")/../.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# The target kernel is published in the security suite and, for some
# releases, in bookworm-backports; backports are never picked by default,
# so every package is fetched by its exact name.
. scripts/lib/debian-suite.sh
if debian_suite_source bookworm-backports; then
  $SUDO apt-get update -q
fi

exec bash scripts/lib/kernel-version.sh setup
