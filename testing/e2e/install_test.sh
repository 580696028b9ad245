#!/usr/bin/env bash
# Installs a build into a staging directory, as a switch image would
# (DESTDIR, prefix /usr), and checks what lands where: the daemons, the
# libraries with their public headers (which compile on their own from
# there), the schemas, the board libraries and the systemd units; nothing of
# testing/; and the installed quentad runs with the installed libraries.
#
#   install_test.sh <build dir>
set -euo pipefail
build="$1"
libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")"
stage="$(mktemp -d /tmp/quenta-install-test.XXXXXX)"
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The kernel modules (component kernel-modules) are built once more when
# installed, which is too slow for the suite.
DESTDIR="$stage" cmake --install "$build" --prefix /usr --component quenta >"$stage.log" 2>&1 ||
  { cat "$stage.log"; rm -f "$stage.log"; exit 1; }
rm -f "$stage.log"
root="$stage/usr"

expect=(
  sbin/quentad sbin/ofdpa-rpcd sbin/vornpd
  "$libdir/libvelt_common.so" "$libdir/libvelt_ofdpa.so"
  include/velt/common/csockaddr.h include/velt/common/openflow/cofhelloelems.h
  include/velt/common/openflow/messages/cofmsg.h include/velt/ofdpa/velt_ofdpa_fm_driver.h
  share/quenta/proto/api/ofdpa.proto share/quenta/proto/common/empty.proto
  share/quenta/proto/common/openconfig-interfaces.proto
  share/quenta/proto/statistics/statistics-service.proto
  lib/systemd/system/quentad.service lib/systemd/system/ofdpa-rpcd.service
  lib/systemd/system/vornpd.service lib/sysctl.d/60-quentad.conf
)
for board in delta-ag5648 cel-questone-2a accton-as7726-32x delta-ag7648 accton-as4630-54pe \
             accton-as5835-54x accton-as4630-54te; do
  expect+=("$libdir/libvornp-x86-64-$board.so")
done
for f in "${expect[@]}"; do
  [ -e "$root/$f" ] || fail "missing /usr/$f"
done
for f in sbin/quentad sbin/ofdpa-rpcd sbin/vornpd; do
  [ -x "$root/$f" ] || fail "/usr/$f is not executable"
done

# Everything lands below the prefix; nothing of the test tools ships.
outside="$(cd "$stage" && find . -mindepth 1 -maxdepth 1 ! -name usr)"
[ -z "$outside" ] || fail "installed outside /usr: $outside"
shipped_test_tools="$(cd "$stage" && find . -name 'ofdpa-sim*' -o -name '*standin*' -o -name 'libvornp.so*' \
  -o -name '*_test' -o -name '*fixture*')"
[ -z "$shipped_test_tools" ] || fail "test tools installed: $shipped_test_tools"

# The units start the installed programs, in order.
unit="$root/lib/systemd/system"
grep -qx 'Type=notify' "$unit/quentad.service" || fail "quentad.service is not Type=notify"
grep -qx 'After=ofdpa-rpcd.service' "$unit/quentad.service" || fail "quentad.service is not after ofdpa-rpcd"
# ofdpa-rpcd goes and comes with the switch agent: only its start switches
# the switch's learning on.
grep -qx 'PartOf=ofdpa.service' "$unit/ofdpa-rpcd.service" || fail "ofdpa-rpcd.service is not part of ofdpa.service"
grep -qx 'After=ofdpa.service' "$unit/ofdpa-rpcd.service" || fail "ofdpa-rpcd.service is not after ofdpa.service"
# Port devices and statistics connections need more descriptors than
# systemd's default of 1024.
grep -qx 'LimitNOFILE=65536' "$unit/quentad.service" || fail "quentad.service sets no descriptor limit"
# The log's time stamps must not look the time zone up for every line.
grep -qx 'Environment=TZ=:/etc/localtime' "$unit/quentad.service" || fail "quentad.service leaves TZ unset"
for u in quentad ofdpa-rpcd vornpd; do
  grep -q "^ExecStart=/usr/sbin/$u\( \|$\)" "$unit/$u.service" || fail "$u.service does not start /usr/sbin/$u"
  grep -qx 'WantedBy=multi-user.target' "$unit/$u.service" || fail "$u.service has no [Install]"
done

# The socket buffer limits quentad's netlink sockets are sized from: only
# settings sysctl knows, and a receive limit whose socket (the kernel gives
# twice the limit) holds the kernel's announcements of 100,000 routes added
# at once while nobody reads them.
dropin="$root/lib/sysctl.d/60-quentad.conf"
if [ -e "$dropin" ]; then
  settings="$(grep -v '^[[:space:]]*\(#\|$\)' "$dropin")"
  echo "$settings" | grep -vqx 'net\.core\.[rw]mem_max = [0-9]*' &&
    fail "60-quentad.conf holds more than the two limits: $settings"
  for key in net.core.rmem_max net.core.wmem_max; do
    [ -e "/proc/sys/${key//.//}" ] || fail "60-quentad.conf sets $key, which this kernel does not have"
    echo "$settings" | grep -q "^$key = " || fail "60-quentad.conf does not set $key"
  done
  rmem="$(echo "$settings" | sed -n 's/^net\.core\.rmem_max = //p')"
  if [ "$(id -u)" -eq 0 ]; then
    held="$(unshare --net -- python3 "$(dirname "$0")/route_burst_buffer.py" "$rmem" 100000 2>&1)" ||
      fail "a socket with net.core.rmem_max=$rmem: $held"
  fi
fi

# The installed quentad, with the installed libraries and no path into the
# build tree.
if readelf -d "$root/sbin/quentad" | grep -q 'R\(UN\)\?PATH'; then
  fail "quentad keeps a run path: $(readelf -d "$root/sbin/quentad" | grep PATH)"
fi
libs="$(LD_LIBRARY_PATH="$root/$libdir" ldd "$root/sbin/quentad")"
for l in libvelt_common.so libvelt_ofdpa.so; do
  echo "$libs" | grep -q "$l => $root/$libdir/$l" || fail "quentad does not load the installed $l: $libs"
done
version="$(LD_LIBRARY_PATH="$root/$libdir" "$root/sbin/quentad" --version 2>&1)" || fail "quentad --version: $version"
echo "$version" | grep -q 'quentad version 4.2.1' || fail "quentad --version printed: $version"

# The public headers compile from the installed tree alone.
for h in velt/common/openflow/messages/cofmsg_flow_mod.h velt/ofdpa/velt_ofdpa_fm_driver.h; do
  echo "#include <$h>" | c++ -std=c++17 -fsyntax-only -I"$root/include" -x c++ - ||
    fail "<$h> does not compile from the installed headers"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failures; installed files:" >&2
  (cd "$stage" && find . -type f | sort) >&2
  exit 1
fi
echo "installed layout and quentad --version: ok"
