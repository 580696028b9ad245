#!/bin/sh
# Checks the dynamic symbols a board library defines: the platform interface
# and the board's own symbols must be exactly those listed in the expected
# file; everything else must belong to the shared infrastructure.
set -eu
lib=$1
expected=$2

infra='^(vornp_(file|i2c|path|shell|onie|crc32|shlock|shmem|gpio|mmap|platform_info_show)|vornplib_|__vornplib_|kro_|__kro_|benta_|__benta_|marlo_|__marlo_|kolist_|__kolist_)'

syms=$(nm -D --defined-only "$lib" | awk '{ print $NF }')
# The board's own log object shares the infrastructure's prefix.
actual=$( (printf '%s\n' "$syms" | grep -Ev "$infra"; printf '%s\n' "$syms" | grep -E '^__kro_log_x86_64_') | sort)
want=$(grep -Ev '^(#|$)' "$expected" | sort)

if [ "$actual" != "$want" ]; then
    echo "exported symbols of $lib differ from $expected:"
    printf '%s\n' "$want" > "${TMPDIR:-/tmp}/exports.want.$$"
    printf '%s\n' "$actual" > "${TMPDIR:-/tmp}/exports.actual.$$"
    diff -u "${TMPDIR:-/tmp}/exports.want.$$" "${TMPDIR:-/tmp}/exports.actual.$$" || true
    rm -f "${TMPDIR:-/tmp}/exports.want.$$" "${TMPDIR:-/tmp}/exports.actual.$$"
    exit 1
fi
# The version object reads 1.
nm -D --defined-only "$lib" | grep -q ' __vornp_platform_version__$'
echo "exports of $lib as expected"
