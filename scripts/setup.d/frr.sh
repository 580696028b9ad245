#!/usr/bin/env bash
# FRR is installed for the L3 tests, which run private instances of its
# daemons with their own configuration; the package's own service would
# take the machine's routes. It is never started during setup (see
# scripts/setup); here it is kept from starting at boot as well.
set -euo pipefail

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

[ -e /lib/systemd/system/frr.service ] || exit 0
command -v systemctl >/dev/null || exit 0
if [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now frr.service
else
  # No systemd running (a container): the unit and its init script are
  # disabled offline.
  $SUDO systemctl disable frr.service
fi
