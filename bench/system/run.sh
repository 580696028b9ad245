#!/usr/bin/env bash
# Benchmarks of the whole control plane (the simulated OF-DPA switch,
# ofdpa-rpcd and quentad, in namespaces of their own), each as a ratio
# measured in the same run:
#
#   route mirroring  N routes given to the kernel with ip -batch: the time
#                    until the switch holds all of them against the kernel's
#                    own time; the same for deleting them
#   replay           switch killed and restarted: the time until it holds
#                    the whole state again (port devices back, their
#                    configuration and the routes applied again, as a
#                    network manager would) against the route mirroring time
#   tap path         frames per second from a port device through quentad
#                    to the switch (packet-out) and from the switch to the
#                    port device (packet-in), 64 and 1500 bytes
#   memory           quentad's resident size with N routes and M FDB entries
#   reconnects       the reconnect test with C cycles of each kind
#
#   bench/system/run.sh [--build-dir <dir>] [--out <file>] [--routes N]
#                       [--fdb M] [--reconnects C] [--seconds S]
#
# Defaults: build/default (built when no directory is given), 100000 routes,
# 10000 FDB entries, 100 reconnect cycles, 5 s per frame-rate run; results
# go to <build dir>/bench/system-results.txt and standard output, the
# programs' logs to <results file>.logs/.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="" out="" routes=100000 fdb=10000 reconnects=100 seconds=5 inside=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build="$(cd "$2" && pwd)"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --routes) routes="$2"; shift 2 ;;
    --fdb) fdb="$2"; shift 2 ;;
    --reconnects) reconnects="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --inside) inside=1; shift ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d;s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "bench: needs root (namespaces)" >&2; exit 2; }

if [ "$inside" -eq 0 ]; then
  if [ -z "$build" ]; then
    (cd "$root" && { [ -f build/default/build.ninja ] || cmake --preset default; } &&
      cmake --build --preset default --target quentad ofdpa-rpcd ofdpa-sim ofdpa-sim-ctl frame_blaster e2e_reconnect_test)
    build="$root/build/default"
  fi
  out="${out:-$build/bench/system-results.txt}"
  mkdir -p "$(dirname "$out")"
  out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
  # quentad sizes its netlink sockets from these global limits: the run
  # has the installation's, and then what it found again.
  . "$root/scripts/lib/socket-limits.sh"
  limits_saved=/run/quenta-bench-system.socket-limits
  trap 'socket_limits_restore "$limits_saved"' EXIT
  socket_limits_raise "$limits_saved"
  unshare --net --mount --propagation private -- bash -c \
    'mount -t tmpfs -o mode=0755 tmpfs /run && mount -t sysfs sysfs /sys && ip link set lo up && exec "$0" "$@"' \
    "$0" --inside --build-dir "$build" --out "$out" --routes "$routes" --fdb "$fdb" \
    --reconnects "$reconnects" --seconds "$seconds"
  exit
fi

# --- inside the namespaces -------------------------------------------------------

sim_bin="$build/testing/ofdpa-sim/ofdpa-sim"
ctl() { "$build/testing/ofdpa-sim/ofdpa-sim-ctl" --socket=/run/ofdpa-sim.sock "$@"; }
logs=/run/bench-logs
mkdir -p "$logs"
: >"$out"
report() { printf '%s\n' "$*" | tee -a "$out"; }
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }

sim_pid="" rpcd_pid="" quentad_pid=""
stop() { [ -z "$1" ] || { kill -KILL "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }; }
cleanup() { stop "$quentad_pid"; stop "$rpcd_pid"; stop "$sim_pid"; }
# The programs' logs live in this run's /run; a copy goes beside the results.
keep_logs() { cleanup; rm -rf "$out.logs"; cp -r "$logs" "$out.logs" 2>/dev/null || true; }
trap keep_logs EXIT

start_switch() {
  "$sim_bin" --ports=4 --wire=3=wire3 --reconnect_min_ms=100 --reconnect_max_ms=300 \
    --of_timeout_echo=6 --of_timeout_lifecheck=10 \
    >>"$logs/ofdpa-sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -S /run/ofdpa-sim.sock ] && break; sleep 0.1; done
  rm -f /run/ofdpa-rpcd.sock
  OFDPA_SIM_SOCKET=/run/ofdpa-sim.sock "$build/ofdpa-rpcd/ofdpa-rpcd" --logtostderr >>"$logs/ofdpa-rpcd.log" 2>&1 &
  rpcd_pid=$!
  for _ in $(seq 400); do [ -S /run/ofdpa-rpcd.sock ] && break; sleep 0.1; done
}

opens() { grep -c "ports initialized" "$logs/quentad.log" || true; }
port_devices() { for p in port1 port2 port3 port4; do [ -e "/sys/class/net/$p" ] || return 1; done; }
# Waits for quentad's n-th port list and the port devices, at most $2
# seconds (60 when not given).
await_ports() {
  for _ in $(seq "$(awk -v s="${2:-60}" 'BEGIN { printf "%d", s * 10 }')"); do
    if [ "$(opens)" -ge "$1" ] && ctl status | grep -q ' link=up ' && port_devices; then
      return 0
    fi
    sleep 0.1
  done
  echo "bench: the switch's port devices did not come; logs in $logs" >&2
  tail -n 30 "$logs"/*.log >&2
  exit 1
}

configure_ports() {
  ip -batch - <<'EOF'
addr replace 10.0.1.1/24 dev port1
addr replace 10.0.2.1/24 dev port2
link set port1 up
link set port2 up
link set port3 up
link set port4 up
neigh replace 10.0.1.2 lladdr 02:00:00:00:01:02 dev port1 nud permanent
neigh replace 10.0.2.2 lladdr 02:00:00:00:02:02 dev port2 nud permanent
EOF
}

unicast_routes() { ctl count flow table=30 || echo 0; }

# Waits until the switch holds `want` unicast routes, polling once a second;
# the time it took since $2, or "" after the limit (the count then reached
# in /run/last-count).
await_routes() {
  local want="$1" since="$2" limit="$3" n
  while :; do
    n="$(unicast_routes)"
    if [ "$n" -eq "$want" ]; then secs "$since" "$(now)"; return 0; fi
    if awk -v a="$since" -v b="$(now)" -v l="$limit" 'BEGIN { exit !(b - a > l) }'; then
      echo "$n" >/run/last-count
      return 0
    fi
    sleep 1
  done
}

ip link add wire3 type veth peer name peer3
ip link set wire3 up
ip link set peer3 up
sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
start_switch
"$build/quentad/src/quentad" --logtostderr >"$logs/quentad.log" 2>&1 &
quentad_pid=$!
await_ports 1
configure_ports
sleep 2
rss_start="$(awk '/^VmRSS/ { print $2 }' "/proc/$quentad_pid/status")"

report "system benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, build $build"

# --- route mirroring ---------------------------------------------------------------
batch=/run/routes.batch
delete=/run/routes-delete.batch
awk -v n="$routes" 'BEGIN {
  for (i = 0; i < n; i++) {
    p = sprintf("%d.%d.%d.0/24", 20 + int(i / 65536), int(i / 256) % 256, i % 256)
    nh = (i % 2) ? "10.0.1.2" : "10.0.2.2"
    printf "route add %s via %s proto static\n", p, nh > "/run/routes.batch"
    printf "route del %s via %s proto static\n", p, nh > "/run/routes-delete.batch"
  }
}'
base="$(unicast_routes)"
limit_for() { awk -v k="$1" 'BEGIN { l = 30 * k; if (l < 120) l = 120; print l }'; }

t0="$(now)"
ip -batch "$batch"
kernel_add="$(secs "$t0" "$(now)")"
switch_add="$(await_routes $((base + routes)) "$t0" "$(limit_for "$kernel_add")")"
if [ -n "$switch_add" ]; then
  report "route mirroring: $routes routes; kernel (ip -batch) ${kernel_add} s; switch holds all after ${switch_add} s; ratio $(ratio "$switch_add" "$kernel_add")"
else
  report "route mirroring: $routes routes; kernel (ip -batch) ${kernel_add} s; the switch held $(( $(cat /run/last-count) - base )) of them after $(limit_for "$kernel_add") s (not mirrored by this build)"
fi

# --- replay after a switch restart ----------------------------------------------------
if [ -n "$switch_add" ]; then
  t0="$(now)"
  stop "$sim_pid"
  stop "$rpcd_pid"
  start_switch
  # After a burst the switch may first have a backlog to work through.
  await_ports $(( $(opens) + 1 )) "$(limit_for "$switch_add")"
  t_ports="$(now)"
  configure_ports
  ip -batch "$batch"
  replay="$(await_routes $((base + routes)) "$t0" "$(limit_for "$switch_add")")"
  if [ -n "$replay" ]; then
    report "replay after a switch restart: port devices back after $(secs "$t0" "$t_ports") s; whole state again after ${replay} s; ratio to route mirroring $(ratio "$replay" "$switch_add")"
  else
    report "replay after a switch restart: port devices back after $(secs "$t0" "$t_ports") s; $(( $(cat /run/last-count) - base )) of $routes routes after the limit"
  fi
else
  report "replay after a switch restart: not measured (routes are not mirrored by this build)"
fi

# --- deletion ----------------------------------------------------------------------
t0="$(now)"
# Routes the kernel no longer holds (a port device that went away took
# them) must not end the run.
ip -force -batch "$delete" 2>/dev/null || true
kernel_del="$(secs "$t0" "$(now)")"
if [ -n "$switch_add" ]; then
  switch_del="$(await_routes "$base" "$t0" "$(limit_for "$kernel_del")")"
  report "route deletion: kernel (ip -batch) ${kernel_del} s; switch without them after ${switch_del:-(limit)} s; ratio $(ratio "${switch_del:-0}" "$kernel_del")"
else
  report "route deletion: kernel (ip -batch) ${kernel_del} s; not measured on the switch (routes are not mirrored by this build)"
fi

# --- tap path ----------------------------------------------------------------------
rx() { cat "/sys/class/net/$1/statistics/rx_packets"; }
blast() { # <from interface> <counted interface> <bytes>
  local before sent after
  before="$(rx "$2")"
  sent="$("$build/bench/system/frame_blaster" "$1" "$3" "$seconds")"
  sleep 1
  after="$(rx "$2")"
  echo "$sent $(( after - before ))"
}
for size in 64 1500; do
  read -r sent got < <(blast port3 peer3 "$size")
  report "tap path, packet-out, ${size} B: sent $(ratio "$sent" "$seconds") fps into port3, $(ratio "$got" "$seconds") fps left switch port 3"
  read -r sent got < <(blast peer3 port3 "$size")
  report "tap path, packet-in, ${size} B: sent $(ratio "$sent" "$seconds") fps into switch port 3, $(ratio "$got" "$seconds") fps reached port3"
done

# --- memory ------------------------------------------------------------------------
ip link add br0 type bridge
ip link set port4 master br0
ip link set br0 up
awk -v n="$fdb" 'BEGIN { for (i = 0; i < n; i++)
  printf "fdb add 02:00:%02x:%02x:%02x:01 dev port4 master static\n", int(i / 65536) % 256, int(i / 256) % 256, i % 256 }' \
  >/run/fdb.batch
bridge -batch /run/fdb.batch
ip -batch "$batch"
sleep 10
rss="$(awk '/^VmRSS/ { print $2 }' "/proc/$quentad_pid/status")"
report "memory: quentad resident $((rss_start / 1024)) MiB after start, $((rss / 1024)) MiB with $routes routes and $fdb FDB entries in the kernel"
cleanup
quentad_pid="" rpcd_pid="" sim_pid=""

# --- reconnects --------------------------------------------------------------------
if [ "$reconnects" -gt 0 ]; then
  t0="$(now)"
  if E2E_CYCLES="$reconnects" "$build/testing/e2e/e2e_reconnect_test" >"$logs/reconnects.log" 2>&1; then
    report "reconnects: $reconnects cycles each of switch restart, ofdpa-rpcd restart and state-resend: switch equal to a fresh start after every one ($(secs "$t0" "$(now)") s)"
  else
    report "reconnects: $reconnects cycles: FAILED ($(grep -m1 -o 'cycle [0-9]*' "$logs/reconnects.log" || true)); see the test's output"
    grep -A3 "Failure" "$logs/reconnects.log" | head -20 >&2
  fi
fi
echo "results: $out"
