#!/usr/bin/env bash
# The run command (scripts/run) with the binaries of a build: it comes up,
# prints the scenario, the switch's dump and the statistics API's answer,
# answers its second commands, starts a switch that ended again with
# ofdpa-rpcd, and removes everything it made after two Ctrl-C; a run killed outright is ended with it and the next run starts
# over its leftovers; a run whose quentad dies says so and removes
# everything too. Each run has the socket buffer limits of the
# installation's sysctl drop-in and puts back what was there before. Runs in a mount namespace of its own with an empty /run,
# so that the run's namespaces and state directory never meet another's.
#
#   run_command_test.sh <source dir> <build dir>
set -euo pipefail
src="$1"
build="$2"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root (namespaces)"
  exit 77
fi
if [ -z "${RUN_COMMAND_TEST_INSIDE:-}" ]; then
  export RUN_COMMAND_TEST_INSIDE=1
  exec unshare --mount --propagation private -- sh -c \
    'mount -t tmpfs -o mode=0755 tmpfs /run && exec "$0" "$@"' "$0" "$@"
fi

run="$src/scripts/run"
work="$(mktemp -d /tmp/quenta-run-test.XXXXXX)"
started=()  # scripts/run processes of this test
# The socket buffer limits are global: what the machine had, put back also
# when a run of the test could not.
dropin="$src/cmake/sysctl.d/60-quentad.conf"
limits() { sysctl -n net.core.rmem_max net.core.wmem_max | tr '\n' ' '; }
limits_before="$(limits)"
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  set -- $limits_before
  sysctl -qw net.core.rmem_max="$1" net.core.wmem_max="$2" || true
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out; do
    [ -e "$f" ] || continue
    echo "--- $f" >&2
    cat "$f" >&2
  done
  exit 1
}

# Starts scripts/run in the background with output to $work/$1.out. As a
# job of its own: a plain background command would ignore SIGINT, and a
# shell cannot trap what it was started ignoring.
start_run() {
  local tag="$1"
  shift
  set -m
  "$run" --build-dir "$@" >"$work/$tag.out" 2>&1 &
  run_pid="$!"
  set +m
  started+=("$run_pid")
}

# Waits up to $2 seconds for the output of run $1 to hold $3.
await_output() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -qF -- "$3" "$work/$1.out" && return 0
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "run $1: no '$3' within $2 s"
}

# Waits up to $2 seconds for process $1 to end; its exit status.
await_exit() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1" && return 0 || return $?
    fi
    sleep 0.1
  done
  fail "process $1 still runs after $2 s"
}

# The processes a run started: its children.
children() { ps -o pid= --ppid "$1" | tr -d ' ' | tr '\n' ' '; }

nothing_left() {
  local pid
  for pid in $1; do
    ! kill -0 "$pid" 2>/dev/null || fail "process $pid of the run is still there: $(ps -o cmd= -p "$pid")"
  done
  for n in quenta quenta-host; do
    [ ! -e "/run/netns/$n" ] || fail "namespace $n is still there"
  done
  [ ! -e /run/quenta-run ] || fail "/run/quenta-run is still there"
  [ ! -e /run/quenta-run.socket-limits ] || fail "the saved socket buffer limits are still there"
}

# --- a run killed outright ends its processes; the next one starts over its
# leftovers.
start_run killed "$build"
await_output killed 180 "Up. The control plane runs"
killed_children="$(children "$run_pid")"
[ -n "$killed_children" ] || fail "the run started no processes"
kill -KILL "$run_pid"
wait "$run_pid" 2>/dev/null || true
for ((i = 0; i < 100; i++)); do
  left=""
  for pid in $killed_children; do kill -0 "$pid" 2>/dev/null && left="$left $pid"; done
  [ -z "$left" ] && break
  sleep 0.1
done
[ -z "$left" ] || fail "processes of a killed run survive it:$left"

# --- the run itself.
start_run main "$build"
await_output main 180 "Up. The control plane runs"
out="$work/main.out"
# quentad's netlink sockets are sized from the installation's limits.
want_limits="$(sed -n 's/^net\.core\.rmem_max = //p' "$dropin") $(sed -n 's/^net\.core\.wmem_max = //p' "$dropin") "
[ "$(limits)" = "$want_limits" ] || fail "the run's socket buffer limits are '$(limits)', not the drop-in's '$want_limits'"
set -- $want_limits
grep -qF "netlink buffers are set to rx_size=$1, tx_size=$2" /run/quenta-run/log/quentad.log ||
  fail "quentad's netlink buffers: $(grep -F 'netlink buffers' /run/quenta-run/log/quentad.log)"
for want in "# ip route add 10.20.0.0/16 nexthop via 192.0.2.2 nexthop via 198.51.100.2" \
            "1 received" "== Kernel (namespace 'quenta') ==" \
            "== Switch: OF-DPA ports, flow tables, groups and library objects" \
            "port 1 name=port1 hwaddr=02:00:00:00:00:01 admin=up link=up speed=10000000 backing=wire1" \
            "port 4 name=port4 hwaddr=02:00:00:00:00:04 admin=up link=up speed=10000000 backing=wire4" \
            "flow table=20 " "flow table=60 " "rx-rate " \
            "== Statistics API: GetStatistics on 127.0.0.1:5000 =="; do
  grep -qF -- "$want" "$out" || fail "the run's output lacks: $want"
done
# Both hosts answered ARP through the switch and quentad.
[ "$(grep -c '1 received' "$out")" -eq 2 ] || fail "not both pings were answered"
for p in port1 port2 port3 port4; do
  grep -q "^$p  *in-octets=[0-9]* in-unicast-pkts=" "$out" || fail "no statistics of $p"
done
grep -q "^port1  *in-octets=[1-9]" "$out" || fail "port 1 received nothing according to the statistics API"

# The second commands.
dump="$("$run" dump port)" || fail "scripts/run dump: $dump"
[ "$(echo "$dump" | grep -c '^port [1-4] name=port[1-4] ')" -eq 4 ] || fail "scripts/run dump port: $dump"
[ "$(echo "$dump" | grep -vc '^port ')" -eq 0 ] || fail "scripts/run dump port printed more: $dump"
stats="$("$run" stats)" || fail "scripts/run stats: $stats"
[ "$(echo "$stats" | grep -c '^port[1-4] ')" -eq 4 ] || fail "scripts/run stats: $stats"
"$run" shell ip link set port3 down || fail "scripts/run shell ip link set port3 down"
[ "$("$run" shell cat /sys/class/net/port3/operstate)" = down ] || fail "port3 is not down in the namespace"
ip -n quenta-host neigh >/dev/null || fail "the host namespace is not there"

# A second start under the same name is refused and leaves the first alone.
second="$("$run" --build-dir "$build" 2>&1)" && fail "a second run under the same name started: $second"
echo "$second" | grep -q "already running" || fail "the second run said: $second"
"$run" dump port >/dev/null || fail "the first run was harmed by the second"

# The switch killed outright: the run starts it again and ofdpa-rpcd with
# it, so that the switch's learning is on again, and quentad gives the new
# switch its ports.
sim="$(ps -o pid=,args= --ppid "$run_pid" | awk '/ofdpa-sim --controller/ { print $1; exit }')"
[ -n "$sim" ] || fail "no switch process of the run: $(ps -o pid=,args= --ppid "$run_pid")"
kill -KILL "$sim"
await_output main 60 "The simulated switch runs again."
restarted=0
for ((i = 0; i < 300; i++)); do
  dump="$("$run" dump learning 2>/dev/null)" || dump=""
  if echo "$dump" | grep -qx "learning mode=enabled dest=controller" && ip -n quenta link show port4 >/dev/null 2>&1; then
    restarted=1
    break
  fi
  sleep 0.1
done
[ "$restarted" -eq 1 ] || fail "after the switch's restart: learning '$dump', port devices: $(ip -n quenta -br link)"

# Ctrl-C, and another while it cleans up.
main_children="$(children "$run_pid")"
kill -INT "$run_pid"
sleep 0.2
kill -INT "$run_pid" 2>/dev/null || true
status=0
await_exit "$run_pid" 60 || status=$?
[ "$status" -eq 130 ] || fail "the run ended with $status after Ctrl-C"
grep -qF "Removed." "$out" || fail "the run did not say it removed everything"
nothing_left "$main_children"
"$run" dump >/dev/null 2>&1 && fail "scripts/run dump answered with nothing running"
# Also those the killed run could not put back.
[ "$(limits)" = "$limits_before" ] || fail "socket buffer limits after the run: '$(limits)', before: '$limits_before'"

# --- a run whose quentad cannot start says so, shows its log and removes
# everything.
broken="$work/broken-build"
for b in ofdpa-rpcd/ofdpa-rpcd testing/ofdpa-sim/ofdpa-sim testing/ofdpa-sim/ofdpa-sim-ctl quentad/statistics/python; do
  mkdir -p "$broken/$(dirname "$b")"
  ln -s "$build/$b" "$broken/$b"
done
mkdir -p "$broken/quentad/src"
printf '#!/bin/sh\necho "quentad stand-in: refusing to start" >&2\nexit 3\n' >"$broken/quentad/src/quentad"
chmod +x "$broken/quentad/src/quentad"
start_run broken "$broken"
status=0
await_exit "$run_pid" 120 || status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 130 ] || fail "the broken run ended with $status"
grep -qF "quentad stand-in: refusing to start" "$work/broken.out" || fail "the broken run did not show quentad's log"
grep -qF "Removed." "$work/broken.out" || fail "the broken run did not clean up"
nothing_left ""
[ "$(limits)" = "$limits_before" ] || fail "socket buffer limits after the broken run: '$(limits)'"

echo "run command: ok"
