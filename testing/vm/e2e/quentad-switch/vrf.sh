# A VRF with its own table: VLAN sub-interfaces of ports 1 and 2 enslaved
# to it carry its id in their VLAN table entries; their addresses,
# neighbours and routes (IPv4 and IPv6, with ECMP) become entries of that
# VRF, while port 3 holds the same prefixes in the main table. A
# sub-interface moved out takes its addresses back to the main table; with
# the VRF deleted its entries go and main's stay.
. "$(dirname "$0")/switch.lib"
modprobe vrf
start_switch

VLANS='^flow table=10 .*vlan_vid=0x10(0a|14) '
VLAN10_3='^flow table=10 .*in_port=3,vlan_vid=0x100a '
L3='^(flow table=30 |group 0x[27])'
CTRL='write_actions(output(controller,max_len=65535)),goto_table(60)'
# vrf_of VRF: the match suffix of a VRF, none for the main table.
vrf_of() { [ "$1" = 0 ] || printf ',vrf=%s' "$1"; }
# lpm4 PREFIX/MASK VRF [GROUP], lpm6 likewise: a prefix entry to the group,
# or to the controller.
lpm() {
	if [ -n "$4" ]; then _a="write_actions(group($4),dec_nw_ttl),goto_table(60)"; else _a="$CTRL"; fi
	echo "flow table=30 priority=2 cookie=$1 idle=0 hard=0 flags=none match=$2$(vrf_of "$3") instructions=$_a"
}
lpm4() { lpm 0x0100000000000000 "eth_type=0x0800,ipv4_dst=$1" "$2" "$3"; }
lpm6() { lpm 0x0300000000000000 "eth_type=0x86dd,ipv6_dst=$1" "$2" "$3"; }
# host4 ADDRESS VRF GROUP, host6 likewise: a neighbour's host entry.
host() {
	echo "flow table=30 priority=3 cookie=$1 idle=0 hard=0 flags=none match=$2$(vrf_of "$3") instructions=write_actions(dec_nw_ttl,group($4)),goto_table(60)"
}
host4() { host 0x0000000000000000 "eth_type=0x0800,ipv4_dst=$1" "$2" "$3"; }
host6() { host 0x0200000000000000 "eth_type=0x86dd,ipv6_dst=$1" "$2" "$3"; }
# local4 ADDRESS VRF: a /32 address of the switch, to the controller.
local4() {
	echo "flow table=30 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=eth_type=0x0800,ipv4_dst=$1$(vrf_of "$2") instructions=$CTRL"
}
# egress ID PORT VLAN SOURCE-MAC DESTINATION-MAC: an L3 unicast group.
egress() {
	_v=$(printf '%03x' "$3")
	echo "group $1 l3_unicast type=indirect buckets=[set_field(eth_src=$4),set_field(eth_dst=$5),set_field(vlan_vid=0x1$_v),group(0x0$_v$(printf '%04x' "$2"))]"
}
# vlan_entry PORT VLAN VRF: the VLAN table entry of a tagged VLAN.
vlan_entry() {
	_i="goto_table(20)"
	[ "$3" = 0 ] || _i="apply_actions(set_field(vrf=$3)),$_i"
	echo "flow table=10 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=$1,vlan_vid=0x1$(printf '%03x' "$2") instructions=$_i"
}
LL6='fe80::/ffff:ffff:ffff:ffff::'
P64='ffff:ffff:ffff:ffff::'
P48='ffff:ffff:ffff::'
M24='255.255.255.0'
PORT1=02:00:00:00:00:01
PORT2=02:00:00:00:00:02
PORT3=02:00:00:00:00:03

ip link add blue type vrf table 100
ip link set blue up
# Port 3 has VLAN 10 in main before the VRF binds that VLAN.
ip link add link swp3 name swp3.10 type vlan id 10
expect_set "$VLAN10_3" "$(vlan_entry 3 10 0)"
ip link add link swp1 name swp1.10 type vlan id 10
ip link add link swp2 name swp2.20 type vlan id 20
ip link set swp1.10 master blue
ip link set swp2.20 master blue
ip link set swp1.10 up
ip link set swp2.20 up
kernel_shows "ip -6 route show table 100" "fe80::/64 dev swp2.20"
expect_set "$VLANS" "$(vlan_entry 1 10 100; vlan_entry 3 10 0; vlan_entry 2 20 100)"
expect_set "$L3" "$(lpm6 $LL6 0; lpm6 $LL6 100)"
# Port 3's sub-interface (down) joins the VRF of its bound VLAN.
ip link set swp3.10 master blue
expect_set "$VLAN10_3" "$(vlan_entry 3 10 100)"

# The same IPv4 and IPv6 prefix in the VRF and on port 3 in the main table;
# a /32 of the switch in the VRF.
ip addr add 10.1.0.1/24 dev swp1.10
ip addr add 10.2.0.1/24 dev swp2.20
ip addr add 10.9.0.2/32 dev swp2.20
ip addr add 2001:db8:1::1/64 dev swp1.10 nodad
ip addr add 2001:db8:2::1/64 dev swp2.20 nodad
ip addr add 10.1.0.1/24 dev swp3
ip addr add 2001:db8:1::1/64 dev swp3 nodad
ADDRS="$(lpm6 $LL6 0; lpm6 $LL6 100
lpm4 10.1.0.0/$M24 0; lpm4 10.1.0.0/$M24 100; lpm4 10.2.0.0/$M24 100
lpm6 2001:db8:1::/$P64 0; lpm6 2001:db8:1::/$P64 100
lpm6 2001:db8:2::/$P64 100)"
expect_set "$L3" "$ADDRS
$(local4 10.9.0.2 100)"

# Neighbours: the VRF's on the sub-interfaces, main's 10.1.0.2 on port 3.
ip neigh add 10.1.0.2 lladdr 02:00:00:00:10:02 dev swp1.10 nud permanent
ip neigh add 10.2.0.2 lladdr 02:00:00:00:20:02 dev swp2.20 nud permanent
ip neigh add 2001:db8:1::2 lladdr 02:00:00:00:10:62 dev swp1.10 nud permanent
ip neigh add 2001:db8:2::2 lladdr 02:00:00:00:20:62 dev swp2.20 nud permanent
ip neigh add 10.1.0.2 lladdr 02:00:00:00:30:02 dev swp3 nud permanent
E1=0x20000001 E2=0x20000002 E3=0x20000003 E4=0x20000004 E5=0x20000005
EGRESS="$(egress $E1 1 10 $PORT1 02:00:00:00:10:02
egress $E2 2 20 $PORT2 02:00:00:00:20:02
egress $E3 1 10 $PORT1 02:00:00:00:10:62
egress $E4 2 20 $PORT2 02:00:00:00:20:62
egress $E5 3 1 $PORT3 02:00:00:00:30:02)"
NEIGHS="$(host4 10.1.0.2 100 $E1; host4 10.2.0.2 100 $E2
host6 2001:db8:1::2 100 $E3; host6 2001:db8:2::2 100 $E4
host4 10.1.0.2 0 $E5)"
expect_set "$L3" "$ADDRS
$(local4 10.9.0.2 100)
$NEIGHS
$EGRESS"

# Routes in the VRF's table, one of them also in main through port 3.
ip route add 203.0.113.0/24 vrf blue via 10.1.0.2
ip route add 198.51.100.0/24 vrf blue nexthop via 10.1.0.2 nexthop via 10.2.0.2
ip -6 route add 2001:db8:100::/48 vrf blue via 2001:db8:1::2
ip -6 route add 2001:db8:200::/48 vrf blue nexthop via 2001:db8:1::2 dev swp1.10 nexthop via 2001:db8:2::2 dev swp2.20
ip route add 203.0.113.0/24 via 10.1.0.2 dev swp3
ROUTES="$(lpm4 203.0.113.0/$M24 100 $E1; lpm4 203.0.113.0/$M24 0 $E5
lpm6 2001:db8:100::/$P48 100 $E3)"
expect_set "$L3" "$ADDRS
$(local4 10.9.0.2 100)
$NEIGHS
$EGRESS
$ROUTES
$(lpm4 198.51.100.0/$M24 100 0x70000001; lpm6 2001:db8:200::/$P48 100 0x70000002)
group 0x70000001 l3_ecmp type=select buckets=[group($E1)][group($E2)]
group 0x70000002 l3_ecmp type=select buckets=[group($E3)][group($E4)]"
ip route del 198.51.100.0/24 vrf blue
ip -6 route del 2001:db8:200::/48 vrf blue
expect_set "$L3" "$ADDRS
$(local4 10.9.0.2 100)
$NEIGHS
$EGRESS
$ROUTES"
expect_no_refusals

# Port 2's sub-interface leaves the VRF: the kernel keeps its IPv4
# addresses, now in main, and drops its IPv6 address and neighbours.
ip link set swp2.20 nomaster
kernel_shows "ip route show table main" "10.2.0.0/24 dev swp2.20"
kernel_shows "ip -6 route show table 100" "2001:db8:2::/64" absent
kernel_shows "ip neigh show dev swp2.20" "10.2.0.2" absent
expect_set "$VLANS" "$(vlan_entry 1 10 100; vlan_entry 3 10 100; vlan_entry 2 20 0)"
expect_set "$L3" "$(lpm6 $LL6 0; lpm6 $LL6 100
lpm4 10.1.0.0/$M24 0; lpm4 10.1.0.0/$M24 100; lpm4 10.2.0.0/$M24 0
lpm6 2001:db8:1::/$P64 0; lpm6 2001:db8:1::/$P64 100
local4 10.9.0.2 0
host4 10.1.0.2 100 $E1; host6 2001:db8:1::2 100 $E3; host4 10.1.0.2 0 $E5
egress $E1 1 10 $PORT1 02:00:00:00:10:02
egress $E3 1 10 $PORT1 02:00:00:00:10:62
egress $E5 3 1 $PORT3 02:00:00:00:30:02)
$ROUTES"

# The VRF goes: the kernel frees port 1's sub-interface into main and drops
# the VRF's table; main's entries stay.
ip link del blue
kernel_shows "ip route show table 100" "10.1.0.0/24" absent
kernel_shows "ip route show table main" "10.1.0.0/24 dev swp1.10"
expect_set "$VLANS" "$(vlan_entry 1 10 0; vlan_entry 3 10 0; vlan_entry 2 20 0)"
expect_set "$L3" "$(lpm6 $LL6 0
lpm4 10.1.0.0/$M24 0; lpm4 10.2.0.0/$M24 0
lpm6 2001:db8:1::/$P64 0
local4 10.9.0.2 0
host4 10.1.0.2 0 $E5
egress $E5 3 1 $PORT3 02:00:00:00:30:02
lpm4 203.0.113.0/$M24 0 $E5)"

ip route del 203.0.113.0/24
ip neigh del 10.1.0.2 dev swp3
ip addr flush dev swp3 scope global
ip link del swp1.10
ip link del swp2.20
ip link del swp3.10
expect_baseline
expect_no_refusals
