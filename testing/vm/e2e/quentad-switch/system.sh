# The whole system as the run command starts it (switch ports wired to a
# host behind ports 1 and 4, ofdpa-rpcd on its default socket, quentad with
# its defaults), with the run command's scenario in the form only this
# kernel allows: a VLAN-filtering bridge over ports 2 and 3, routed ports 1
# and 4, neighbours answered by the host, a route and an ECMP route. The
# switch holds what each step asks for; after a state-resend request while
# routes change, and after the switch is killed and started again, it holds
# what it held before; torn down, it is as after start.
. "$(dirname "$0")/switch.lib"

HOST=sys-host
cleanup_system() {
	ip netns delete "$HOST" 2>/dev/null || true
	stop_all
}
trap cleanup_system EXIT

SIM_PID=""
start_sim() {
	ofdpa-sim --controller=127.0.0.1:6653 --control_socket="$SIM_SOCK" \
		--ports=4 --wire=1=wire1,4=wire4 --reconnect_min_ms=200 \
		--reconnect_max_ms=1000 --of_timeout_echo=6 \
		--of_timeout_lifecheck=10 2>>"$LOGS/sim.log" &
	SIM_PID=$!
	PIDS="$PIDS $SIM_PID"
	wait_for ctl status || fail "ofdpa-sim did not come up: $(cat "$LOGS/sim.log")"
}

port_devices() {
	for _n in 1 2 3 4; do
		ip link show "port$_n" >/dev/null 2>&1 || return 1
	done
}

ip netns add "$HOST"
ip link add wire1 type veth peer name eth1 netns "$HOST"
ip link add wire4 type veth peer name eth4 netns "$HOST"
ip link set wire1 up
ip link set wire4 up
ip -n "$HOST" link set lo up
ip -n "$HOST" addr add 192.0.2.2/24 dev eth1
ip -n "$HOST" addr add 198.51.100.2/24 dev eth4
ip -n "$HOST" link set eth1 up
ip -n "$HOST" link set eth4 up

start_sim
start_rpcd
quentad --logtostderr >"$LOGS/quentad.log" 2>&1 &
PIDS="$PIDS $!"
wait_for port_devices || { show_logs; fail "no port devices"; }
settle
BASELINE="$(state)"

# The state with the ids of L3 unicast and ECMP groups, which a new
# connection may hand out anew, left out.
shape() {
	state | sed -E 's/0x([27])[0-9a-f]{7}/0x\1-/g' | sort
}

# has PATTERN: the switch holds a line that matches (grep -E) within 30 s.
has() {
	_i=0
	until dump | grep -Eq "$1"; do
		_i=$((_i + 1))
		if [ "$_i" -ge 300 ]; then
			show_logs
			dump
			fail "the switch holds no line matching '$1'"
		fi
		sleep 0.1
	done
}

# The network manager's configuration of the port devices and the bridge.
configure() {
	ip addr replace 192.0.2.1/24 dev port1
	ip link set port1 up
	ip addr replace 198.51.100.1/24 dev port4
	ip link set port4 up
	ip link show br0 >/dev/null 2>&1 ||
		ip link add br0 type bridge vlan_filtering 1
	for _p in port2 port3; do
		ip link set "$_p" master br0
		bridge vlan add dev "$_p" vid 10 pvid untagged
		ip link set "$_p" up
	done
	bridge vlan add dev port3 vid 20
	ip link set br0 up
	bridge fdb replace 02:00:00:00:00:22 dev port2 master static vlan 10
}

echo 1 >/proc/sys/net/ipv4/ip_forward
ip addr add 192.0.2.1/24 dev port1
ip link set port1 up
has '^flow table=30 .*ipv4_dst=192\.0\.2\.0/255\.255\.255\.0 '
ip addr add 198.51.100.1/24 dev port4
ip link set port4 up
has '^flow table=30 .*ipv4_dst=198\.51\.100\.0/255\.255\.255\.0 '
ip link add br0 type bridge vlan_filtering 1
configure
has '^flow table=10 .*in_port=2,vlan_vid=0x100a'
has '^flow table=10 .*in_port=3,vlan_vid=0x1014'
has '^flow table=50 .*eth_dst=02:00:00:00:00:22,vlan_vid=0x100a '
# The host behind ports 1 and 4 answers ARP through the switch and quentad.
ping -c 1 -W 5 192.0.2.2 >/dev/null || { show_logs; fail "no answer from 192.0.2.2"; }
ping -c 1 -W 5 198.51.100.2 >/dev/null || { show_logs; fail "no answer from 198.51.100.2"; }
has '^flow table=30 .*ipv4_dst=192\.0\.2\.2 '
has '^flow table=30 .*ipv4_dst=198\.51\.100\.2 '
ip route add 203.0.113.0/24 via 192.0.2.2
has '^flow table=30 .*ipv4_dst=203\.0\.113\.0/255\.255\.255\.0 .*group\(0x2'
ip route add 10.20.0.0/16 nexthop via 192.0.2.2 nexthop via 198.51.100.2
has '^flow table=30 .*ipv4_dst=10\.20\.0\.0/255\.255\.0\.0 .*group\(0x7'
settle
FULL="$(state)"
FULL_SHAPE="$(shape)"
expect_no_refusals

# The switch asks for the state while the routes change and change back.
ctl resend >/dev/null
ip route del 203.0.113.0/24
ip route add 203.0.113.0/24 via 198.51.100.2
ip route replace 203.0.113.0/24 via 192.0.2.2
settle
[ "$(state)" = "$FULL" ] || {
	show_logs
	printf 'before the request:\n%s\nafter:\n%s\n' "$FULL" "$(state)"
	fail "the switch differs after the state-resend request"
}

# The switch killed outright and started again: once the port devices are
# back, the network manager applies their configuration again.
kill -KILL "$SIM_PID" "$RPCD_PID"
wait "$SIM_PID" "$RPCD_PID" 2>/dev/null || true
wait_for sh -c '! ip link show port1' || fail "the port devices stayed"
start_sim
start_rpcd
wait_for port_devices || { show_logs; fail "no port devices after the restart"; }
configure
ping -c 1 -W 5 192.0.2.2 >/dev/null || true
ping -c 1 -W 5 198.51.100.2 >/dev/null || true
ip route replace 203.0.113.0/24 via 192.0.2.2
ip route replace 10.20.0.0/16 nexthop via 192.0.2.2 nexthop via 198.51.100.2
has '^flow table=30 .*ipv4_dst=10\.20\.0\.0/255\.255\.0\.0 .*group\(0x7'
settle
_i=0
while [ "$(shape)" != "$FULL_SHAPE" ]; do
	_i=$((_i + 1))
	if [ "$_i" -ge 300 ]; then
		show_logs
		printf 'before the restart:\n%s\nafter:\n%s\n' "$FULL_SHAPE" "$(shape)"
		fail "the switch differs after its restart"
	fi
	sleep 0.1
done

# Torn down: as after start.
ip route del 10.20.0.0/16
ip route del 203.0.113.0/24
ip link del br0
for _p in port1 port2 port3 port4; do
	ip addr flush dev "$_p"
	ip link set "$_p" down
done
ip neigh flush all
expect_baseline
expect_no_refusals
