# A switch that restarts, or asks for the state again, ends up holding what a
# fresh start of quentad and the switch gives for the same kernel state:
# a VLAN-filtering bridge over a port and a bond, a VLAN interface of the
# bridge with IPv4 and IPv6 addresses, permanent neighbours and routes over
# them, a VRF over VLAN sub-interfaces with its own addresses, neighbours
# and routes, a routed port, and a VXLAN overlay of three tenants: three
# VXLAN devices in the bridge, each the VXLAN domain of a bridge VLAN, with
# a port tagged in all three and one untagged in one, their remotes behind
# the routed port (whose address, and so the route to them, comes back
# with its port device), directly or behind a gateway there, forwarding
# entries on two of them (MACs behind their remotes, flooding entries
# towards other remotes and a MAC behind one of those). The switch
# restarts several times in a row, each time as the old one dies with
# everything it held. The dumps are compared with the ids that a run hands
# out (LAG numbers, L3 unicast and ECMP groups, spanning-tree groups,
# tenants, tunnel ports and next hops) named by what they hold.
#
# The helpers of the quentad-switch group (dump, settle, show_logs, ...)
# come from its switch.lib, which the initramfs holds beside this group,
# the starting and ending of the programs and the canonical dump from
# this group's restart.lib.
. "$(dirname "$0")/../e2e-quentad-switch/switch.lib"
. "$(dirname "$0")/restart.lib"
modprobe vrf
modprobe vxlan

cleanup_restart() {
	for _l in br0.10 vxlan0 vxlan1 vxlan2 br0 bond0 red; do
		ip link del "$_l" 2>/dev/null || true
	done
	stop_all
}
trap cleanup_restart EXIT

# What outlasts the port devices: the bridge with its VLAN interface, the
# bond and the VXLAN devices in it, the VRF, addresses and permanent
# neighbours on the bridge's VLAN, the routes over them, and the VXLAN
# devices' forwarding entries.
build() {
	# An address of its own: the kernel drops the neighbours of the
	# bridge's interfaces, permanent ones too, when it changes with the
	# bridge's ports.
	ip link add br0 address 02:00:00:00:0b:01 type bridge vlan_filtering 1
	ip link set br0 addrgenmode none
	bridge vlan add dev br0 vid 10 self
	ip link add bond0 type bond mode active-backup miimon 50
	ip link set bond0 master br0
	bridge vlan add dev bond0 vid 10 pvid untagged
	bridge vlan add dev bond0 vid 20
	bridge fdb add 02:00:00:00:10:03 dev bond0 master static vlan 10
	ip link add link br0 name br0.10 type vlan id 10
	ip addr add 10.10.0.1/24 dev br0.10
	ip addr add 2001:db8:10::1/64 dev br0.10 nodad
	ip link set bond0 up
	ip link set br0 up
	ip link set br0.10 up
	ip neigh add 10.10.0.2 lladdr 02:00:00:00:10:02 dev br0.10 nud permanent
	ip neigh add 2001:db8:10::3 lladdr 02:00:00:00:10:03 dev br0.10 nud permanent
	ip route add 203.0.113.0/24 via 10.10.0.2
	ip -6 route add 2001:db8:100::/48 via 2001:db8:10::3
	ip link add red type vrf table 100
	ip link set red up
	ip addr add 10.255.0.1/32 dev lo
	vxlan_in_br0 vxlan0 1000 100 remote 192.0.2.2 dstport 4789
	vxlan_in_br0 vxlan1 2000 200 remote 192.0.2.3 dstport 8472 ttl 10
	vxlan_in_br0 vxlan2 3000 300 remote 100.64.0.7 dstport 4789
	bridge fdb add 02:00:00:00:70:01 dev vxlan0 dst 192.0.2.2 self permanent
	bridge fdb append 00:00:00:00:00:00 dev vxlan0 dst 192.0.2.3
	bridge fdb add 02:00:00:00:70:03 dev vxlan0 dst 192.0.2.3 self permanent
	bridge fdb append 00:00:00:00:00:00 dev vxlan2 dst 192.0.2.4
	bridge fdb add 02:00:00:00:73:07 dev vxlan2 dst 100.64.0.7 self permanent
}

# vxlan_in_br0 DEVICE VNI VLAN OPTION...: the VXLAN device in br0, its VNI
# on the VLAN.
vxlan_in_br0() {
	_dev=$1
	_vni=$2
	_vid=$3
	shift 3
	ip link add "$_dev" type vxlan id "$_vni" local 10.255.0.1 nolearning "$@"
	ip link set "$_dev" addrgenmode none
	ip link set "$_dev" master br0
	bridge vlan del dev "$_dev" vid 1
	bridge vlan add dev "$_dev" vid "$_vid" pvid untagged
	ip link set "$_dev" up
}

# The network manager's configuration of the port devices, applied again
# whenever they come back.
configure() {
	for _p in port2 port3 port4; do
		ip link set "$_p" down
	done
	ip link set port2 master br0
	bridge vlan add dev port2 vid 10 pvid untagged
	bridge vlan add dev port2 vid 20
	bridge fdb replace 02:00:00:00:10:02 dev port2 master static vlan 10
	ip link set port3 master bond0
	ip link set port4 master bond0
	for _p in port2 port3 port4; do
		ip link set "$_p" up
	done
	# The VXLAN domains' ports: port 7 tagged in all three, port 8
	# untagged in VLAN 100 with a static MAC.
	ip link set port7 master br0
	bridge vlan add dev port7 vid 100
	bridge vlan add dev port7 vid 200
	bridge vlan add dev port7 vid 300
	ip link set port8 master br0
	bridge vlan add dev port8 vid 100 pvid untagged
	bridge fdb replace 02:00:00:00:70:08 dev port8 master static vlan 100
	ip link set port7 up
	ip link set port8 up
	for _n in 1 5; do
		ip link add link "port$_n" name "port$_n.30" type vlan id 30
		ip link set "port$_n.30" master red
		ip link set "port$_n" up
		ip link set "port$_n.30" up
	done
	ip addr add 10.30.1.1/24 dev port1.30
	ip addr add 2001:db8:31::1/64 dev port1.30 nodad
	ip addr add 10.30.5.1/24 dev port5.30
	ip neigh replace 10.30.1.2 lladdr 02:00:00:00:30:12 dev port1.30 nud permanent
	ip neigh replace 2001:db8:31::2 lladdr 02:00:00:00:30:62 dev port1.30 nud permanent
	ip neigh replace 10.30.5.2 lladdr 02:00:00:00:30:52 dev port5.30 nud permanent
	ip route replace 198.51.100.0/24 vrf red via 10.30.1.2
	ip route replace 10.31.0.0/16 vrf red nexthop via 10.30.1.2 nexthop via 10.30.5.2
	ip -6 route replace 2001:db8:300::/48 vrf red via 2001:db8:31::2
	ip addr add 192.0.2.1/24 dev port6
	ip addr add 2001:db8:6::1/64 dev port6 nodad
	ip link set port6 up
	ip neigh replace 192.0.2.2 lladdr 02:00:00:00:60:02 dev port6 nud permanent
	ip neigh replace 192.0.2.3 lladdr 02:00:00:00:60:03 dev port6 nud permanent
	ip neigh replace 192.0.2.4 lladdr 02:00:00:00:60:04 dev port6 nud permanent
	ip neigh replace 192.0.2.254 lladdr 02:00:00:00:60:fe dev port6 nud permanent
	ip route replace 100.64.0.0/24 via 192.0.2.254
	ip route replace 10.60.0.0/16 nexthop via 192.0.2.2 nexthop via 10.10.0.2
	kernel_shows "cat /sys/class/net/bond0/bonding/active_slave" "port3"
	# The link-local addresses come when the ports have carrier, which may
	# take longer than the dump stays still; each takes VLAN 1 (or its
	# sub-interface's VLAN) on its port.
	for _l in port1 port2 port5 port6 port7 port8 port1.30 port5.30; do
		kernel_shows "ip -6 addr show dev $_l scope link" "fe80::"
	done
	kernel_shows "ip -6 addr show tentative" "inet6" absent
}

# holds FILE: what the kernel state asks for is there (in the canonical
# form), so that a fault that a fresh start shares is caught too.
holds() {
	while read -r _want; do
		[ -n "$_want" ] || continue
		grep -Eq -- "$_want" "$1" || {
			show_logs
			cat "$1"
			fail "$1 lacks a line matching: $_want"
		}
	done <<-EOF
	^trunk lag\(bond0\) name=bond0 psc=3 members=3:active,4:inactive$
	^flow table=50 .*eth_dst=02:00:00:00:10:03,vlan_vid=0x100a instructions=write_actions\(group\(0xc00a-lag\(bond0\)\)\)
	^flow table=50 .*eth_dst=02:00:00:00:10:02,vlan_vid=0x100a instructions=write_actions\(group\(0x000a0002\)\)
	^flow table=30 .*ipv4_dst=10\.10\.0\.2 instructions=write_actions\(dec_nw_ttl,group\(l3u\{.*eth_dst=02:00:00:00:10:02\),set_field\(vlan_vid=0x100a\),group\(0x000a0002\)
	^flow table=30 .*ipv6_dst=2001:db8:10::3 instructions=write_actions\(dec_nw_ttl,group\(l3u\{.*eth_dst=02:00:00:00:10:03\),set_field\(vlan_vid=0x100a\),group\(0xc00a-lag\(bond0\)\)
	^flow table=30 .*ipv4_dst=203\.0\.113\.0/255\.255\.255\.0 instructions=write_actions\(group\(l3u
	^flow table=30 .*ipv6_dst=2001:db8:100::/ffff:ffff:ffff:: instructions=write_actions\(group\(l3u
	^flow table=30 .*ipv4_dst=10\.60\.0\.0/255\.255\.0\.0 instructions=write_actions\(group\(ecmp\{\[group\(l3u.*\]\[group\(l3u
	^flow table=10 .*match=in_port=1,vlan_vid=0x101e instructions=apply_actions\(set_field\(vrf=100\)\)
	^flow table=10 .*match=in_port=5,vlan_vid=0x101e instructions=apply_actions\(set_field\(vrf=100\)\)
	^flow table=30 .*ipv4_dst=10\.30\.1\.2,vrf=100 instructions=write_actions\(dec_nw_ttl,group\(l3u
	^flow table=30 .*ipv6_dst=2001:db8:31::2,vrf=100 instructions=write_actions\(dec_nw_ttl,group\(l3u
	^flow table=30 .*ipv4_dst=198\.51\.100\.0/255\.255\.255\.0,vrf=100 instructions=write_actions\(group\(l3u
	^flow table=30 .*ipv6_dst=2001:db8:300::/ffff:ffff:ffff::,vrf=100 instructions=write_actions\(group\(l3u
	^flow table=30 .*ipv4_dst=10\.31\.0\.0/255\.255\.0\.0,vrf=100 instructions=write_actions\(group\(ecmp\{\[group\(l3u.*\]\[group\(l3u
	^stg \(vlans=10\) vlans=10 
	^learning mode=enabled dest=controller$
	^tenant vni1000 proto=vxlan vni=1000 
	^tenant vni2000 proto=vxlan vni=2000 
	^tenant vni3000 proto=vxlan vni=3000 
	^flow table=0 .*match=tunnel_id=vni1000,lmep_id=0 instructions=goto_table\(50\)$
	^flow table=0 .*match=tunnel_id=vni2000,lmep_id=0 instructions=goto_table\(50\)$
	^flow table=0 .*match=tunnel_id=vni3000,lmep_id=0 instructions=goto_table\(50\)$
	^tunnel-port ap:port7\.100 name=port7\.100 proto=vxlan type=access port=7 vlan=100 untagged=0 .*tenants=vni1000$
	^tunnel-port ap:port7\.200 name=port7\.200 proto=vxlan type=access port=7 vlan=200 untagged=0 .*tenants=vni2000$
	^tunnel-port ap:port7\.300 name=port7\.300 proto=vxlan type=access port=7 vlan=300 untagged=0 .*tenants=vni3000$
	^tunnel-port ap:port8\.100 name=port8\.100 proto=vxlan type=access port=8 vlan=100 untagged=1 .*tenants=vni1000$
	^tunnel-port ep:192\.0\.2\.2:4789 name=vxlan0 proto=vxlan type=endpoint remote=192\.0\.2\.2 local=10\.255\.0\.1 ttl=45 ecmp=0 next_hop=nh:02:00:00:00:60:02@6 .*tenants=vni1000$
	^tunnel-port ep:192\.0\.2\.3:4789 name=vxlan0 proto=vxlan type=endpoint remote=192\.0\.2\.3 local=10\.255\.0\.1 ttl=45 ecmp=0 next_hop=nh:02:00:00:00:60:03@6 .*tenants=vni1000$
	^tunnel-port ep:192\.0\.2\.3:8472 name=vxlan1 proto=vxlan type=endpoint remote=192\.0\.2\.3 local=10\.255\.0\.1 ttl=10 ecmp=0 next_hop=nh:02:00:00:00:60:03@6 .*tenants=vni2000$
	^tunnel-port ep:100\.64\.0\.7:4789 name=vxlan2 proto=vxlan type=endpoint remote=100\.64\.0\.7 local=10\.255\.0\.1 ttl=45 ecmp=0 next_hop=nh:02:00:00:00:60:fe@6 .*tenants=vni3000$
	^tunnel-port ep:192\.0\.2\.4:4789 name=vxlan2 proto=vxlan type=endpoint remote=192\.0\.2\.4 local=10\.255\.0\.1 ttl=45 ecmp=0 next_hop=nh:02:00:00:00:60:04@6 .*tenants=vni3000$
	^next-hop nh:02:00:00:00:60:02@6 proto=vxlan src=[0-9a-f:]+ dst=02:00:00:00:60:02 port=6 vlan=1$
	^next-hop nh:02:00:00:00:60:03@6 proto=vxlan src=[0-9a-f:]+ dst=02:00:00:00:60:03 port=6 vlan=1$
	^next-hop nh:02:00:00:00:60:04@6 proto=vxlan src=[0-9a-f:]+ dst=02:00:00:00:60:04 port=6 vlan=1$
	^next-hop nh:02:00:00:00:60:fe@6 proto=vxlan src=[0-9a-f:]+ dst=02:00:00:00:60:fe port=6 vlan=1$
	^group flood:vni1000 l2_overlay type=indirect buckets=\[output\(ap:port7\.100\)\]\[output\(ap:port8\.100\)\]\[output\(ep:192\.0\.2\.2:4789\)\]\[output\(ep:192\.0\.2\.3:4789\)\]$
	^group flood:vni2000 l2_overlay type=indirect buckets=\[output\(ap:port7\.200\)\]\[output\(ep:192\.0\.2\.3:8472\)\]$
	^group flood:vni3000 l2_overlay type=indirect buckets=\[output\(ap:port7\.300\)\]\[output\(ep:100\.64\.0\.7:4789\)\]\[output\(ep:192\.0\.2\.4:4789\)\]$
	^flow table=50 priority=4 .*match=tunnel_id=vni1000 instructions=write_actions\(group\(flood:vni1000\)\)
	^flow table=50 priority=4 .*match=tunnel_id=vni2000 instructions=write_actions\(group\(flood:vni2000\)\)
	^flow table=50 priority=4 .*match=tunnel_id=vni3000 instructions=write_actions\(group\(flood:vni3000\)\)
	^flow table=50 priority=5 .*match=eth_dst=02:00:00:00:70:01,tunnel_id=vni1000 instructions=write_actions\(output\(ep:192\.0\.2\.2:4789\)\)
	^flow table=50 priority=5 .*match=eth_dst=02:00:00:00:70:03,tunnel_id=vni1000 instructions=write_actions\(output\(ep:192\.0\.2\.3:4789\)\)
	^flow table=50 priority=5 .*match=eth_dst=02:00:00:00:70:08,tunnel_id=vni1000 instructions=write_actions\(output\(ap:port8\.100\)\)
	^flow table=50 priority=5 .*match=eth_dst=02:00:00:00:73:07,tunnel_id=vni3000 instructions=write_actions\(output\(ep:100\.64\.0\.7:4789\)\)
	EOF
}

# The switch's state-resend request, answered.
resend() {
	ctl resend >/dev/null
	wait_for sh -c "! ofdpa-sim-ctl --socket=$SIM_SOCK status | grep -q 'answered=no'" ||
		fail "the state-resend request was not answered"
}

# The whole state, from nothing, then the switch's state-resend request.
start_sim
start_rpcd
start_quentad
wait_for port_devices || { show_logs; fail "no port devices"; }
build
configure
settle
canon >/tmp/built.canon
expect_no_refusals
resend
settle
canon >/tmp/resent.canon

# The switch (with its ofdpa-rpcd) killed outright and started again, a
# few times in a row: the port devices go and come back, and are
# configured again. The new switch is sent nothing of the old one's
# overlay: it refuses nothing, and no tunnel call fails, neither for an
# object the switch lacks nor for one made while its open finished.
RESTARTS="1 2 3"
for _r in $RESTARTS; do
	kill_wait "$SIM_PID" "$RPCD_PID"
	wait_for no_port_devices || { show_logs; fail "the port devices stayed (restart $_r)"; }
	RESTARTED_AT=$(wc -l <"$LOGS/quentad.log")
	start_sim
	start_rpcd
	wait_for port_devices || { show_logs; fail "no port devices after restart $_r"; }
	configure
	settle
	canon >"/tmp/restarted-$_r.canon"
	expect_no_refusals
	if tail -n +"$((RESTARTED_AT + 1))" "$LOGS/quentad.log" |
		grep -E "failed to (add (tunnel )?port|create tunnel tenant)|rv=-(11|30)"; then
		show_logs
		fail "tunnel calls failed on the restarted switch (restart $_r)"
	fi
done
resend
settle
canon >/tmp/restarted-resent.canon

# A fresh start of all three for the same kernel state.
kill_wait "$QUENTAD_PID" "$SIM_PID" "$RPCD_PID"
wait_for no_port_devices || fail "the port devices stayed without quentad"
start_sim
start_rpcd
start_quentad
wait_for port_devices || { show_logs; fail "no port devices after a fresh start"; }
configure
settle
canon >/tmp/fresh.canon
expect_no_refusals

STATES="built resent"
for _r in $RESTARTS; do
	STATES="$STATES restarted-$_r"
done
STATES="$STATES restarted-resent"
for _s in $STATES fresh; do
	holds "/tmp/$_s.canon"
done
_differ=""
for _s in $STATES; do
	if ! cmp -s "/tmp/$_s.canon" /tmp/fresh.canon; then
		echo "--- the switch $_s (-) and after a fresh start (+)"
		diff "/tmp/$_s.canon" /tmp/fresh.canon || true
		_differ="$_differ $_s"
	fi
done
if [ -n "$_differ" ]; then
	show_logs
	fail "differs from a fresh start:$_differ"
fi

# One of the two VLAN 30 sub-interfaces in red leaves it: its port's VLAN
# entry and its address go to the main table, the other keeps red's id for
# what it has and what comes.
# shows PATTERN [absent]: the dump holds a line matching (grep -E), or with
# "absent" none, within 30 s.
shows() {
	_i=0
	while :; do
		if dump | grep -Eq -- "$1"; then
			[ "$2" = absent ] || return 0
		else
			[ "$2" != absent ] || return 0
		fi
		_i=$((_i + 1))
		if [ "$_i" -ge 300 ]; then
			show_logs
			dump
			fail "the switch $( [ "$2" = absent ] && echo still holds || echo holds no) line matching '$1'"
		fi
		sleep 0.1
	done
}
ip link set port5.30 nomaster
shows '^flow table=10 .*match=in_port=5,vlan_vid=0x101e instructions=goto_table\(20\)'
shows '^flow table=30 .*ipv4_dst=10\.30\.5\.0/255\.255\.255\.0 instructions'
ip neigh add 10.30.1.3 lladdr 02:00:00:00:30:13 dev port1.30 nud permanent
shows '^flow table=30 .*ipv4_dst=10\.30\.1\.3,vrf=100 instructions=write_actions\(dec_nw_ttl,group'
shows '^flow table=10 .*match=in_port=1,vlan_vid=0x101e instructions=apply_actions\(set_field\(vrf=100\)\)'
shows '^flow table=30 .*ipv4_dst=10\.30\.1\.2,vrf=100 instructions=write_actions\(dec_nw_ttl,group'
shows '^flow table=30 .*ipv4_dst=10\.30\.1\.3 instructions' absent
expect_no_refusals
