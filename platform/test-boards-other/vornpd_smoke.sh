#!/bin/sh
# vornpd with the stand-in core library loads a board library over an empty
# test root, with shell commands recorded, and prints every top-level object
# and one manage step.
# usage: vornpd_smoke.sh <vornpd> <board library> <platform name> <object count>
set -eu
vornpd=$1
lib=$2
name=$3
count=$4

root=$(mktemp -d "${TMPDIR:-/tmp}/vornpd-smoke-XXXXXX")
trap 'rm -rf "$root"' EXIT

out=$("$vornpd" -l "$lib" -r "$root" -n -m)
printf '%s\n' "$out"

printf '%s\n' "$out" | grep -qx "platform: $name"
printf '%s\n' "$out" | grep -qx "version: 1"
objects=$(printf '%s\n' "$out" | grep -Ec '^  (thermal|fan|psu|led) 0x')
if [ "$objects" -ne "$count" ]; then
    echo "expected $count objects, printed $objects"
    exit 1
fi
printf '%s\n' "$out" | grep -q '^manage_fans: '
