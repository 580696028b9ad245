# ofdpa-rpcd dies with a call under way while the switch and its OpenFlow
# connection stay, as when it crashes and its service manager starts it
# again: stopped, it is sent what quentad makes of a kernel change (a
# VLAN's spanning-tree state on a bridge port; a new bond), then killed
# with that call in its socket and started again. Once it answers, the
# switch holds what a fresh start of all three holds for the same kernel
# state.
. "$(dirname "$0")/../e2e-quentad-switch/switch.lib"
. "$(dirname "$0")/restart.lib"

modprobe unix_diag
cleanup_rpcd() {
	# A stopped ofdpa-rpcd would not end on stop_all's signal.
	kill -KILL "$RPCD_PID" 2>/dev/null || true
	for _l in bond0 br0; do
		ip link del "$_l" 2>/dev/null || true
	done
	stop_all
	modprobe -r unix_diag 2>/dev/null || true
}
trap cleanup_rpcd EXIT

# A call waits in ofdpa-rpcd's socket: it has connections with bytes it
# has not read.
call_in_socket() {
	[ "$(ss -xnH state established 2>/dev/null |
		awk '$4 == "/run/ofdpa-rpcd.sock" { n += $2 } END { print n + 0 }')" -gt 0 ]
}

# Every thread of ofdpa-rpcd has stopped: a stop signal reaches them one by
# one, and one still running could take the call in.
rpcd_stopped() {
	for _t in /proc/"$RPCD_PID"/task/*/stat; do
		case "$(cut -d')' -f2 "$_t")" in
		" T "* | " t "*) ;;
		*) return 1 ;;
		esac
	done
}

# dies_under PATTERN COMMAND...: ofdpa-rpcd stopped, the kernel changed,
# ofdpa-rpcd killed once quentad's call for the change is in its socket,
# and started again; then the switch gets what the call asked for, a dump
# line matching PATTERN (grep -E), within 30 s.
dies_under() {
	_want=$1
	shift
	kill -STOP "$RPCD_PID"
	wait_for rpcd_stopped || fail "ofdpa-rpcd does not stop"
	"$@"
	wait_for call_in_socket || { show_logs; fail "no call reached ofdpa-rpcd for: $*"; }
	kill_wait "$RPCD_PID"
	start_rpcd
	wait_for sh -c "ofdpa-sim-ctl --socket=$SIM_SOCK dump | grep -Eq -- '$_want'" || {
		show_logs
		dump
		fail "the call for '$*' was lost with ofdpa-rpcd: no line matching $_want"
	}
}

# The port devices' configuration, applied again whenever they come: two
# ports in VLAN 10 of the bridge.
configure() {
	ip link set port2 master br0
	bridge vlan add dev port2 vid 10
	ip link set port3 master br0
	bridge vlan add dev port3 vid 10 pvid untagged
	ip link set port2 up
	ip link set port3 up
}
# The bond's members, and the state of VLAN 10 on port 2.
bond_members() {
	ip link set port4 master bond0
	ip link set port5 master bond0
	ip link set bond0 up
	ip link set port4 up
	ip link set port5 up
	kernel_shows "cat /sys/class/net/bond0/bonding/active_slave" "port4"
}
blocked() {
	bridge vlan set vid 10 dev port2 state 4
}

start_sim
start_rpcd
start_quentad
wait_for port_devices || { show_logs; fail "no port devices"; }
ip link add br0 type bridge vlan_filtering 1
ip link set br0 up
configure
settle
dies_under '^stg [0-9]+ vlans=10 ports=2:block,' blocked
dies_under '^trunk 0x2[0-9a-f]{4} name=bond0 ' ip link add bond0 type bond mode active-backup miimon 50
bond_members
settle
canon >/tmp/rpcd-back.canon
expect_no_refusals

# A fresh start of all three for the same kernel state, the bond made
# anew with it. (A bond that kept what its first members gave it, without
# them, gets a group twice on a fresh start: a fault of its own.)
kill_wait "$QUENTAD_PID" "$SIM_PID" "$RPCD_PID"
wait_for no_port_devices || fail "the port devices stayed without quentad"
ip link del bond0
start_sim
start_rpcd
start_quentad
wait_for port_devices || { show_logs; fail "no port devices after a fresh start"; }
configure
blocked
ip link add bond0 type bond mode active-backup miimon 50
bond_members
settle
canon >/tmp/rpcd-fresh.canon
expect_no_refusals

# Both hold the blocked VLAN, the bond's LAG, and the untagged VLAN that the
# bond's link-local address gives the LAG.
for _s in rpcd-back rpcd-fresh; do
	for _want in '^stg \(vlans=10\) vlans=10 ports=2:block,all:forward$' \
		'^trunk lag\(bond0\) name=bond0 psc=3 members=4:active,5:inactive$' \
		'^flow table=10 .*match=in_port=lag\(bond0\),vlan_vid=0x0000 instructions=apply_actions\(set_field\(vlan_vid=0x1001\)\)'; do
		grep -Eq -- "$_want" "/tmp/$_s.canon" || {
			show_logs
			cat "/tmp/$_s.canon"
			fail "/tmp/$_s.canon lacks a line matching: $_want"
		}
	done
done
if ! cmp -s /tmp/rpcd-back.canon /tmp/rpcd-fresh.canon; then
	echo "--- the switch with ofdpa-rpcd back (-) and after a fresh start (+)"
	diff /tmp/rpcd-back.canon /tmp/rpcd-fresh.canon || true
	show_logs
	fail "differs from a fresh start"
fi
