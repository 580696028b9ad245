#!/usr/bin/env bash
# The Linux version the board modules are built for and the test VM boots.
#
#   kernel-version.sh taken     prints the version set-up unpacked for this
#                               checkout; every build step reads it here
#   kernel-version.sh resolve   prints the version set-up would take now,
#                               from apt's package lists
#   kernel-version.sh setup     takes that version: downloads and unpacks it
#                               unless it is unpacked already, and records it
#   kernel-version.sh record    prints the path of that record
#
# kernel/KVERSION names the point release the project was last checked
# against, the one a switch image installs the modules for. Debian replaces
# a point release's headers within weeks of the next one, so set-up takes
# the pinned release while the archive offers all four packages of it
# (image, headers, common headers, kbuild), and otherwise the newest 6.12
# point release the archive offers whole, and says so. With
# QUENTA_KVERSION=<version> set-up takes exactly that release or fails.
#
# The unpacked kernels live in QUENTA_VM_CACHE (default /var/cache/quenta-vm),
# one directory per version, <cache>/<version>/root, complete once
# <cache>/<version>/.complete exists. <cache>/taken/<pin> names the version
# taken for the pin <pin>.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cache_root="${QUENTA_VM_CACHE:-/var/cache/quenta-vm}"
me="kernel"

# 6.12.<n>+deb12[.<m>]-amd64: Debian's ABI names of the 6.12 point releases
# of Debian 12. Every version goes through this before it names a path.
version_re='^6\.12\.[0-9]+\+deb12(\.[0-9]+)?-amd64$'

die() {
  echo "$me: $*" >&2
  exit 1
}

as_root() {
  if [ "$(id -u)" -eq 0 ] || { mkdir -p "$cache_root" 2>/dev/null && [ -w "$cache_root" ]; }; then
    "$@"
  else
    sudo "$@"
  fi
}

pin() {
  local v
  v="$(tr -d '[:space:]' < "$repo/kernel/KVERSION")"
  [[ "$v" =~ $version_re ]] || die "kernel/KVERSION holds '$v', not a 6.12 point release of Debian 12 (6.12.<n>+deb12-amd64)"
  echo "$v"
}

# The packages that make a version whole: the modules build against the
# headers with their common tree and kbuild tools; the VM boots the image.
packages_of() {
  local v="$1" base="${1%-amd64}"
  echo "linux-image-$v linux-headers-$v linux-headers-$base-common linux-kbuild-$base"
}

complete_in_cache() {
  [ -e "$cache_root/$1/.complete" ]
}

# The names of the kernel packages apt knows, one per line, read once.
offered=""
offered_read=0
read_offered() {
  if [ "$offered_read" -eq 0 ]; then
    offered="$(apt-cache pkgnames linux- 2>/dev/null | grep -E '^linux-(image|headers|kbuild)-' | sort -u || true)"
    offered_read=1
  fi
}

# The packages of version $1 the archive lacks, blank-separated.
missing_of() {
  local p out=""
  read_offered
  for p in $(packages_of "$1"); do
    grep -qxF -- "$p" <<<"$offered" || out+="${out:+ }$p"
  done
  echo "$out"
}

# The 6.12 versions the archive names an image or headers of, oldest first.
offered_versions() {
  read_offered
  sed -n -E 's/^linux-(image|headers)-(6\.12\.[0-9]+\+deb12(\.[0-9]+)?-amd64)$/\2/p' <<<"$offered" |
    sort -u |
    awk -F'[.+-]' '{ sub_ = ($5 ~ /^[0-9]+$/) ? $5 : 0; print $3, sub_, $0 }' |
    sort -n -k1,1 -k2,2 | cut -d' ' -f3
}

# What the archive offers of the kernels, for a message: every 6.12 release
# with what it lacks, or else the images of other releases.
describe_offered() {
  local v miss out=""
  for v in $(offered_versions); do
    miss="$(missing_of "$v")"
    if [ -z "$miss" ]; then
      out+="${out:+, }$v (whole)"
    else
      out+="${out:+, }$v (lacks ${miss// /, })"
    fi
  done
  if [ -z "$out" ]; then
    out="$(sed -n -E 's/^linux-image-([0-9][^ ]*-amd64)$/\1/p' <<<"$offered" | sort -V | tr '\n' ' ' | sed 's/ $//; s/ /, /g')"
    out="no 6.12 release${out:+; images of other releases: $out}"
  fi
  echo "$out"
}

# Prints the version to take. The choice, when it is not the pin, is said
# in one line on standard error.
resolve() {
  local p v want miss newest=""
  p="$(pin)"
  # Read here, not in the command substitutions below, which could not
  # keep it.
  read_offered
  if [ -n "${QUENTA_KVERSION:-}" ]; then
    want="$QUENTA_KVERSION"
    [[ "$want" =~ $version_re ]] || die "QUENTA_KVERSION=$want is not a 6.12 point release of Debian 12 (6.12.<n>+deb12-amd64)"
    if complete_in_cache "$want"; then
      echo "$want"
      return
    fi
    miss="$(missing_of "$want")"
    [ -z "$miss" ] || die "QUENTA_KVERSION=$want: the archive does not offer ${miss// /, }; it offers: $(describe_offered)"
    echo "$me: taking Linux $want (QUENTA_KVERSION) in place of $p (kernel/KVERSION)" >&2
    echo "$want"
    return
  fi
  # The pinned release, once unpacked, stays usable whatever the archive
  # drops later.
  if complete_in_cache "$p"; then
    echo "$p"
    return
  fi
  miss="$(missing_of "$p")"
  if [ -z "$miss" ]; then
    echo "$p"
    return
  fi
  for v in $(offered_versions); do
    [ -n "$(missing_of "$v")" ] || newest="$v"
  done
  [ -n "$newest" ] || die "wanted Linux $p (kernel/KVERSION) or another 6.12 point release with all of its packages ($(packages_of "<version>" | sed 's/ /, /g')), but the archive lacks ${miss// /, } and offers: $(describe_offered)"
  echo "$me: wanted Linux $p (kernel/KVERSION), took $newest: the archive no longer offers ${miss// /, }, and $newest is the newest 6.12 point release it offers whole" >&2
  echo "$newest"
}

record_path() {
  echo "$cache_root/taken/$1"
}

taken() {
  local p v
  p="$(pin)"
  v=""
  [ ! -e "$(record_path "$p")" ] || v="$(tr -d '[:space:]' < "$(record_path "$p")")"
  # A cache unpacked before versions were recorded holds just the pin.
  [ -n "$v" ] || v="$p"
  [[ "$v" =~ $version_re ]] || die "$(record_path "$p") holds '$v', not a 6.12 point release"
  complete_in_cache "$v" ||
    die "no kernel unpacked for kernel/KVERSION ($p) in $cache_root: run scripts/setup"
  echo "$v"
}

# Downloads the four packages of version $1 and unpacks them. They are
# unpacked beside the cache's versions and moved into place only once
# whole, so an interrupted run leaves nothing that looks complete.
unpack() {
  local v="$1" dir="$cache_root/$1" stage tmp deb f p hdr
  tmp="$(mktemp -d)"
  # apt-get download runs as _apt where it can.
  chmod 755 "$tmp"
  chown _apt "$tmp" 2>/dev/null || true
  stage="$cache_root/.unpack-$v"
  # shellcheck disable=SC2064
  trap "rm -rf '$tmp'; as_root rm -rf '$stage'" EXIT
  # shellcheck disable=SC2046
  (cd "$tmp" && apt-get download -q $(packages_of "$v")) ||
    die "downloading the packages of Linux $v failed"
  for p in $(packages_of "$v"); do
    deb=""
    for f in "$tmp/${p}_"*.deb; do
      [ ! -e "$f" ] || deb="$f"
    done
    [ -n "$deb" ] && [ "$(dpkg-deb -f "$deb" Package 2>/dev/null)" = "$p" ] ||
      die "the download of Linux $v lacks $p"
  done
  as_root rm -rf "$stage"
  as_root mkdir -p "$stage/root"
  for deb in "$tmp"/*.deb; do
    as_root dpkg-deb -x "$deb" "$stage/root"
  done
  hdr="$stage/root/usr/src/linux-headers-$v"
  [ -f "$stage/root/boot/vmlinuz-$v" ] && [ -f "$hdr/Makefile" ] && [ -d "$stage/root/lib/modules/$v" ] ||
    die "the packages of Linux $v did not hold boot/vmlinuz-$v, its headers and lib/modules/$v"
  # The headers' Makefile includes the common tree by its absolute install
  # path.
  as_root sed -i "s|/usr/src/|$dir/root/usr/src/|" "$hdr/Makefile"
  as_root depmod -b "$stage/root" "$v"
  as_root touch "$stage/.complete"
  as_root rm -rf "$dir"
  as_root mv "$stage" "$dir"
  rm -rf "$tmp"
  trap - EXIT
}

setup() {
  local p v
  p="$(pin)"
  as_root mkdir -p "$cache_root/taken"
  # Leftovers of a run that was interrupted while unpacking.
  as_root rm -rf "$cache_root"/.unpack-*
  # apt's lists may be older than the archive: the packages they name may
  # be gone, and newer ones offered. They are read afresh before a
  # download, and only then: with the archive unchanged, a second set-up
  # downloads nothing.
  local note_file note ready=0
  note_file="$(mktemp)"
  if v="$(resolve 2>"$note_file")" && complete_in_cache "$v"; then
    ready=1
  fi
  note="$(cat "$note_file")"
  rm -f "$note_file"
  if [ "$ready" -eq 1 ]; then
    [ -z "$note" ] || echo "$note" >&2
  else
    as_root apt-get update -q >&2
    v="$(resolve)"
  fi
  if complete_in_cache "$v"; then
    echo "$me: Linux $v ready in $cache_root/$v/root"
  else
    unpack "$v"
    echo "$me: Linux $v unpacked in $cache_root/$v/root"
  fi
  echo "$v" | as_root tee "$(record_path "$p").new" >/dev/null
  as_root mv "$(record_path "$p").new" "$(record_path "$p")"
}

case "${1:-}" in
  taken) taken ;;
  record) record_path "$(pin)" ;;
  resolve) resolve ;;
  setup) setup ;;
  *) echo "usage: $0 taken|resolve|setup" >&2; exit 2 ;;
esac
