#!/usr/bin/env bash
# Our OpenFlow codec against Open vSwitch's on the same wire bytes.
#
# Builds Open vSwitch's library from Debian's openvswitch-source package in a
# scratch directory (once; later runs reuse it), builds libvelt_common in the
# default preset, links the driver in bench/openflow/ovs_compare against
# both and prints the table of medians and ratios. Open vSwitch is only the
# yardstick here: nothing of the product builds or links against it.
#
# usage: bench/openflow/run-compare.sh [rounds]
#   VELT_COMPARE_DIR  scratch directory (default: ${TMPDIR:-/tmp}/velt-ovs-compare)
#   VELT_BUILD_DIR    build directory of libvelt_common (default: build/default)
set -euo pipefail
cd "$(dirname "$0")/../.."

rounds="${1:-21}"
tarball=/usr/src/openvswitch/openvswitch.tar.gz
scratch="${VELT_COMPARE_DIR:-${TMPDIR:-/tmp}/velt-ovs-compare}"
build="${VELT_BUILD_DIR:-build/default}"
jobs="${VELT_JOBS:-4}"

if [ ! -r "$tarball" ]; then
  echo "run-compare: $tarball is missing; install the Debian package openvswitch-source" >&2
  exit 2
fi

ovs="$scratch/openvswitch"
lib="$ovs/lib/.libs/libopenvswitch.a"
if [ ! -f "$lib" ]; then
  echo "run-compare: building Open vSwitch's library in $scratch" >&2
  rm -rf "$ovs"
  mkdir -p "$scratch"
  tar -xzf "$tarball" -C "$scratch"
  (
    cd "$ovs"
    ./configure --disable-ssl --disable-libcapng --enable-silent-rules >configure.log 2>&1
    # The generated headers come first; the library target alone does not make them.
    make -j"$jobs" $(make -s --eval='velt-print-built: ; @echo $(BUILT_SOURCES)' velt-print-built) >make.log 2>&1
    make -j"$jobs" lib/libopenvswitch.la >>make.log 2>&1
  ) || { echo "run-compare: building Open vSwitch failed; see $ovs/*.log" >&2; exit 1; }
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake --preset default >/dev/null
fi
cmake --build "$build" --target velt_common -j"$jobs" >/dev/null

ovs_libs="$(make -s -C "$ovs" --eval='velt-print-libs: ; @echo $(LIBS) $(SSL_LIBS) $(CAPNG_LDADD)' velt-print-libs)"
out="$scratch/compare"
gcc -O2 -g -c bench/openflow/ovs_compare/ovs_side.c -o "$scratch/ovs_side.o" \
  -I"$ovs" -I"$ovs/include" -I"$ovs/lib"
g++ -O2 -g -std=c++17 bench/openflow/ovs_compare/compare.cc "$scratch/ovs_side.o" -o "$out" \
  -Iopenflow/src -Ibench/openflow -Ibench/openflow/ovs_compare \
  -L"$build/openflow" -lvelt_common -Wl,-rpath,"$(cd "$build/openflow" && pwd)" \
  "$lib" $ovs_libs -lpthread
"$out" "$rounds"
