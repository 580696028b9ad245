# VXLAN in a VLAN-filtering bridge: a VXLAN device per VNI, each bound to
# one bridge VLAN, makes that VLAN a tenant whose bridge ports become
# access ports; remote endpoints come from the devices' forwarding entries
# (flooding entries with the all-zero MAC, entries with a real MAC behind a
# remote), reached through a route and a neighbour on port 4. An endpoint
# is shared by two VNIs and released by one; each tenant is torn down with
# entries still on its device, and nothing of the overlay stays behind.
#
# Then: an endpoint follows the route to its remote (one that comes after
# its device, changes its gateway, goes and comes back, and the gateway's
# neighbour that goes and comes back); and one kernel state gives one
# switch state whatever the order it was made in: an untagged port before
# and after its VLAN becomes a VXLAN domain, and a VXLAN device in its
# bridge before and after the bridge's first switch port.
. "$(dirname "$0")/switch.lib"
modprobe vxlan
start_switch

OVERLAY='^(tenant |tunnel-port |next-hop |group 0x8|flow table=0 |flow table=50 priority=[45] )'
VLANS='^flow table=10 .*in_port=[12],'
NH='next-hop 1 proto=vxlan src=02:00:00:00:00:04 dst=02:00:00:00:44:fe port=4 vlan=1'
# tenant ID VNI: the tenant, its ingress port entry and the flood entry of
# unknown destinations.
tenant() {
	_g=$(printf '0x8000%x00%x' "$1" "$1")
	echo "tenant $1 proto=vxlan vni=$2 mcast_ip=0.0.0.0 mcast_next_hop=0"
	echo "flow table=0 priority=3 cookie=0x0700000000000000 idle=0 hard=0 flags=none match=tunnel_id=$1,lmep_id=0 instructions=goto_table(50)"
	echo "flow table=50 priority=4 cookie=0x0500000000000000 idle=0 hard=0 flags=none match=tunnel_id=$1 instructions=write_actions(group($_g)),goto_table(60)"
}
# flood ID LPORT...: the tenant's flood group.
flood() {
	_b=""
	_t=$1
	shift
	for _p in "$@"; do _b="$_b[output($_p)]"; done
	echo "group $(printf '0x8000%x00%x' "$_t" "$_t") l2_overlay type=indirect buckets=$_b"
}
# access LPORT PORT VLAN UNTAGGED TENANTS
access() {
	echo "tunnel-port $1 name=swp$2.$3 proto=vxlan type=access port=$2 vlan=$3 untagged=$4 etag=0 use_etag=0 tenants=$5"
}
# endpoint LPORT DEVICE REMOTE TENANTS
endpoint() {
	echo "tunnel-port $1 name=$2 proto=vxlan type=endpoint remote=$3 local=10.255.0.1 ttl=45 ecmp=0 next_hop=1 terminator_udp=4789 initiator_udp=4789 udp_src=0 entropy=1 tenants=$4"
}
# mac LPORT TENANT MAC: a permanent overlay entry.
mac() {
	echo "flow table=50 priority=5 cookie=0x03000000$(printf '%08x' "$1") idle=0 hard=0 flags=none match=eth_dst=$3,tunnel_id=$2 instructions=write_actions(output($1)),goto_table(60)"
}
# tagged PORT VLAN: the VLAN table entry of a tagged bridge VLAN.
tagged() {
	echo "flow table=10 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=$1,vlan_vid=0x1$(printf '%03x' "$2") instructions=goto_table(20)"
}
# pvid_entry PORT VLAN: the VLAN table entry that takes untagged frames of
# the port into the VLAN.
pvid_entry() {
	echo "flow table=10 priority=3 cookie=0x0100000000000000 idle=0 hard=0 flags=none match=in_port=$1,vlan_vid=0x0000 instructions=apply_actions(set_field(vlan_vid=0x1$(printf '%03x' "$2"))),goto_table(20)"
}
pvid100() {
	pvid_entry 1 100
	tagged 1 100
}

# The underlay: port 4 routed towards the remote endpoints' network, the
# local endpoint on the loopback.
ip addr add 10.255.0.1/32 dev lo
ip addr add 192.0.2.1/24 dev swp4
ip neigh add 192.0.2.254 lladdr 02:00:00:00:44:fe dev swp4 nud permanent
ip route add 198.51.100.0/24 via 192.0.2.254
# Port 1 untagged in VLAN 100 only, port 2 tagged in 100 and 200.
ip link add br0 type bridge vlan_filtering 1
ip link set br0 addrgenmode none
ip link set swp1 master br0
ip link set swp2 master br0
bridge vlan add dev swp1 vid 100 pvid untagged
bridge vlan del dev swp1 vid 1
bridge vlan add dev swp2 vid 100
bridge vlan add dev swp2 vid 200
ip link set br0 up
PORT2_VLANS="$(untagged_vlan1 2; tagged 2 100; tagged 2 200)"
expect_set "$VLANS" "$(pvid100; echo "$PORT2_VLANS")"
expect_set "$OVERLAY" ""

# VNI 100 on VLAN 100: the VLAN leaves the ports' bridging for access
# ports of tenant 10 (the device's default VLAN 1 was one for a moment).
add_vxlan() {
	add_vxlan_to br0 "$@"
}
# add_vxlan_to BRIDGE DEVICE VNI VLAN [OPTION...]
add_vxlan_to() {
	_br=$1
	_dev=$2
	_vni=$3
	_vid=$4
	shift 4
	ip link add "$_dev" type vxlan id "$_vni" local 10.255.0.1 dstport 4789 nolearning "$@"
	ip link set "$_dev" addrgenmode none
	ip link set "$_dev" master "$_br"
	bridge vlan del dev "$_dev" vid 1
	bridge vlan add dev "$_dev" vid "$_vid" pvid untagged
	ip link set "$_dev" up
}
add_vxlan vx100 100 100
T10="$(tenant 10 100)
$(access 0x10002 2 100 0 10)
$(access 0x10003 1 100 1 10)"
expect_set "$VLANS" "$(untagged_vlan1 2; tagged 2 200)"
expect_set "$OVERLAY" "$T10
$(flood 10 0x10002 0x10003)"

# Flooding entries: an endpoint port per remote, one tunnel next hop.
bridge fdb append 00:00:00:00:00:00 dev vx100 dst 198.51.100.10
bridge fdb append 00:00:00:00:00:00 dev vx100 dst 198.51.100.11
EP10="$(endpoint 0x10004 vx100 198.51.100.10 10)"
EP11="$(endpoint 0x10005 vx100 198.51.100.11 10)"
expect_set "$OVERLAY" "$T10
$NH
$EP10
$EP11
$(flood 10 0x10002 0x10003 0x10004 0x10005)"

# A MAC behind a remote, and one on an access port.
bridge fdb add 02:00:00:aa:00:01 dev vx100 dst 198.51.100.10 self permanent
bridge fdb add 02:00:00:bb:00:01 dev swp1 master static vlan 100
MACS10="$(mac 0x10004 10 02:00:00:aa:00:01; mac 0x10003 10 02:00:00:bb:00:01)"
expect_set "$OVERLAY" "$T10
$NH
$EP10
$EP11
$(flood 10 0x10002 0x10003 0x10004 0x10005)
$MACS10"

# VNI 200 on VLAN 200 shares the endpoint of 198.51.100.10, then releases
# it: only its own tenant membership goes.
add_vxlan vx200 200 200
bridge fdb append 00:00:00:00:00:00 dev vx200 dst 198.51.100.10
T11="$(tenant 11 200)
$(access 0x10007 2 200 0 11)"
expect_set "$VLANS" "$(untagged_vlan1 2)"
expect_set "$OVERLAY" "$T10
$T11
$NH
$(endpoint 0x10004 vx100 198.51.100.10 10,11)
$EP11
$(flood 10 0x10002 0x10003 0x10004 0x10005)
$(flood 11 0x10004 0x10007)
$MACS10"
bridge fdb del 00:00:00:00:00:00 dev vx200 dst 198.51.100.10
VNI100="$T10
$NH
$EP10
$EP11
$(flood 10 0x10002 0x10003 0x10004 0x10005)"
expect_set "$OVERLAY" "$VNI100
$T11
$(flood 11 0x10007)
$MACS10"

# VNI 200's device goes with a remote and a MAC of its own still on it.
bridge fdb append 00:00:00:00:00:00 dev vx200 dst 198.51.100.12
bridge fdb add 02:00:00:cc:00:01 dev vx200 dst 198.51.100.12 self permanent
expect_set "$OVERLAY" "$VNI100
$T11
$(endpoint 0x10008 vx200 198.51.100.12 11)
$(flood 11 0x10007 0x10008)
$(mac 0x10008 11 02:00:00:cc:00:01)
$MACS10"
ip link del vx200
expect_set "$VLANS" "$(untagged_vlan1 2; tagged 2 200)"
expect_set "$OVERLAY" "$VNI100
$MACS10"

# The kernel forgets the two MACs: so does the switch.
bridge fdb del 02:00:00:aa:00:01 dev vx100 dst 198.51.100.10 self
bridge fdb del 02:00:00:bb:00:01 dev swp1 master vlan 100
expect_set "$OVERLAY" "$VNI100"

# VNI 100's device goes with both flooding entries on it; VLAN 100 is
# bridged again.
ip link del vx100
expect_set "$OVERLAY" ""
expect_set "$VLANS" "$(pvid100; echo "$PORT2_VLANS")"

ip link del br0
ip route del 198.51.100.0/24
ip neigh del 192.0.2.254 dev swp4
ip addr del 192.0.2.1/24 dev swp4
ip addr del 10.255.0.1/32 dev lo
expect_baseline
expect_no_refusals

# --- the underlay and the order ------------------------------------------------
# Ids below are named by what they stand for (overlay_names): a tenant by
# its VNI, a tunnel port by its name or remote, a next hop by its MAC.
GW1=02:00:00:00:44:fe
GW2=02:00:00:00:44:fd
# n_tenant VNI: a tenant and its ingress port entry.
n_tenant() {
	echo "tenant vni$1 proto=vxlan vni=$1 mcast_ip=0.0.0.0 mcast_next_hop=0"
	echo "flow table=0 priority=3 cookie=0x0700000000000000 idle=0 hard=0 flags=none match=tunnel_id=vni$1,lmep_id=0 instructions=goto_table(50)"
}
# n_flood VNI MEMBER...: the tenant's flood group (members in the order of
# their names) and its entry for unknown destinations.
n_flood() {
	_b=""
	_v=$1
	shift
	for _p in "$@"; do _b="$_b[output($_p)]"; done
	echo "group flood:vni$_v l2_overlay type=indirect buckets=$_b"
	echo "flow table=50 priority=4 cookie=0x0500000000000000 idle=0 hard=0 flags=none match=tunnel_id=vni$_v instructions=write_actions(group(flood:vni$_v)),goto_table(60)"
}
# n_access PORT VLAN UNTAGGED VNI
n_access() {
	echo "tunnel-port ap:swp$1.$2 name=swp$1.$2 proto=vxlan type=access port=$1 vlan=$2 untagged=$3 etag=0 use_etag=0 tenants=vni$4"
}
# n_endpoint DEVICE REMOTE GATEWAY-MAC VNI: the endpoint and its next hop
# out of port 4.
n_endpoint() {
	echo "tunnel-port ep:$2:4789 name=$1 proto=vxlan type=endpoint remote=$2 local=10.255.0.1 ttl=45 ecmp=0 next_hop=nh:$3@4 terminator_udp=4789 initiator_udp=4789 udp_src=0 entropy=1 tenants=vni$4"
	echo "next-hop nh:$3@4 proto=vxlan src=02:00:00:00:00:04 dst=$3 port=4 vlan=1"
}
# n_mac LPORT VNI MAC: a permanent overlay entry.
n_mac() {
	echo "flow table=50 priority=5 cookie=of($1) idle=0 hard=0 flags=none match=eth_dst=$3,tunnel_id=vni$2 instructions=write_actions(output($1)),goto_table(60)"
}
# named: the whole switch state, ids named (spanning-tree groups by their
# VLANs), sorted.
named() {
	state | overlay_names | sed -E 's/^stg [0-9]+ (vlans=[^ ]*)/stg (\1) \1/' | sort
}
# same_state WHAT FIRST SECOND: two named states are one.
same_state() {
	[ "$2" = "$3" ] && return 0
	show_logs
	printf '%s\n' "$2" >/tmp/first.$$
	printf '%s\n' "$3" | diff /tmp/first.$$ - || true
	fail "$1"
}

# The underlay: two gateways on port 4, the local endpoint on the loopback.
ip addr add 10.255.0.1/32 dev lo
ip addr add 192.0.2.1/24 dev swp4
ip neigh add 192.0.2.254 lladdr $GW1 dev swp4 nud permanent
ip neigh add 192.0.2.253 lladdr $GW2 dev swp4 nud permanent
ip link add br1 type bridge vlan_filtering 1
ip link set br1 addrgenmode none
ip link set swp1 master br1
bridge vlan add dev swp1 vid 300
ip link set br1 up

# VNI 300 towards 203.0.113.10, which has no route yet, with a MAC behind
# it: the tenant and its access port come, the endpoint waits for its route.
add_vxlan_to br1 vxr 300 300 remote 203.0.113.10
bridge fdb add 02:00:00:dd:00:01 dev vxr dst 203.0.113.10 self permanent
EP300=ep:203.0.113.10:4789
# vni300 GATEWAY-MAC: what VNI 300 holds with the remote reached through
# that gateway, or without the remote ("none").
vni300() {
	n_tenant 300
	n_access 1 300 0 300
	if [ "$1" = none ]; then
		n_flood 300 ap:swp1.300
	else
		n_flood 300 ap:swp1.300 $EP300
		n_endpoint vxr 203.0.113.10 "$1" 300
		n_mac $EP300 300 02:00:00:dd:00:01
	fi
}
expect_named "$OVERLAY" "$(vni300 none)"

# Each step changes the way to the remote; the endpoint goes out through
# the gateway the kernel uses then (ip route get), and while the kernel has
# no way there the switch sends nothing towards a stale next hop.
while read -r _gw _step; do
	sh -c "$_step" </dev/null
	expect_named "$OVERLAY" "$(vni300 "$_gw")"
done <<-EOF
	$GW1 ip route add 203.0.113.0/24 via 192.0.2.254
	$GW2 ip route replace 203.0.113.0/24 via 192.0.2.253
	$GW1 ip route add 203.0.113.10/32 via 192.0.2.254
	$GW2 ip route del 203.0.113.10/32
	none ip neigh del 192.0.2.253 dev swp4
	$GW2 ip neigh add 192.0.2.253 lladdr $GW2 dev swp4 nud permanent
	none ip route del 203.0.113.0/24
	$GW1 ip route add 203.0.113.0/24 via 192.0.2.254
	EOF
ip link del vxr
expect_named "$OVERLAY" ""

# Port 3 with its PVID in VLAN 410 and VLAN 1 untagged as it came: a
# VXLAN device that joins the bridge makes VLAN 1 a VXLAN domain for a
# moment, and port 3 an untagged access port in it, which takes its
# untagged frames; when the moment is over they go to VLAN 410 again.
ip link set swp3 master br1
bridge vlan add dev swp3 vid 410 pvid untagged
PORT3="$(pvid_entry 3 410; tagged 3 1; tagged 3 410)"
expect_set '^flow table=10 .*in_port=3,' "$PORT3"

# Port 2 untagged in VLAN 400: its access port takes the untagged frames,
# whether the port was in the VLAN before the VLAN became a VXLAN domain or
# joined after. Either way the port has no VLAN table entry of its own.
settle
BEFORE_ORDER="$(state)"
port2_untagged_in() {
	ip link set swp2 master "$1"
	bridge vlan add dev swp2 vid "$2" pvid untagged
	bridge vlan del dev swp2 vid 1
}
vni400() {
	n_tenant 400
	n_access 2 400 1 400
	n_flood 400 ap:swp2.400
}
port2_untagged_in br1 400
expect '^flow table=10 .*in_port=2,' "$(pvid_entry 2 400; tagged 2 400)"
add_vxlan_to br1 vxo 400 400
expect '^flow table=10 .*in_port=2,' ""
expect_named "$OVERLAY" "$(vni400)"
expect_set '^flow table=10 .*in_port=3,' "$PORT3"
settle
PORT_FIRST="$(named)"
ip link del vxo
ip link set swp2 nomaster
expect_state "$BEFORE_ORDER" "before the VXLAN domain and its port"
add_vxlan_to br1 vxo 400 400
expect_named "$OVERLAY" "$(n_tenant 400)"
port2_untagged_in br1 400
expect '^flow table=10 .*in_port=2,' ""
expect_named "$OVERLAY" "$(vni400)"
settle
same_state "port 2 first and the VXLAN device first differ" "$PORT_FIRST" "$(named)"
ip link del vxo
ip link set swp2 nomaster
expect_state "$BEFORE_ORDER" "before the VXLAN domain and its port"

# VNI 500 on a new bridge: a VXLAN device that is in the bridge before the
# bridge's first switch port is taken up when that port comes, as one that
# joins after it: VLAN 500 is a VXLAN domain, port 2 its access port with a
# static MAC, and nothing of VLAN 500 is bridged plainly.
ip link set swp3 nomaster
ip link del br1
settle
BASELINE_UNDERLAY="$(state)"
vni500() {
	n_tenant 500
	n_access 2 500 1 500
	n_flood 500 ap:swp2.500 ep:203.0.113.20:4789
	n_endpoint vxb 203.0.113.20 $GW1 500
	n_mac ep:203.0.113.20:4789 500 02:00:00:ee:00:01
	n_mac ap:swp2.500 500 02:00:00:ee:00:02
}
vxb_in_br2() {
	add_vxlan_to br2 vxb 500 500 remote 203.0.113.20
	bridge fdb add 02:00:00:ee:00:01 dev vxb dst 203.0.113.20 self permanent
}
port2_in_br2() {
	port2_untagged_in br2 500
	bridge fdb add 02:00:00:ee:00:02 dev swp2 master static vlan 500
}
new_br2() {
	ip link add br2 type bridge vlan_filtering 1
	ip link set br2 addrgenmode none
	ip link set br2 up
}
new_br2
vxb_in_br2
settle
expect_state "$BASELINE_UNDERLAY" "with a bridge without switch ports"
port2_in_br2
expect_named "$OVERLAY" "$(vni500)"
expect '^(group 0x[04]1f4|flow table=(10|50) .*vlan_vid=0x11f4)' ""
settle
VXLAN_FIRST="$(named)"
ip link del br2
ip link del vxb
expect_state "$BASELINE_UNDERLAY" "with the underlay alone"
new_br2
port2_in_br2
vxb_in_br2
expect_named "$OVERLAY" "$(vni500)"
settle
same_state "the VXLAN device before the switch port and after it differ" "$VXLAN_FIRST" "$(named)"
ip link del br2
ip link del vxb
expect_state "$BASELINE_UNDERLAY" "with the underlay alone"

ip route del 203.0.113.0/24
ip neigh del 192.0.2.253 dev swp4
ip neigh del 192.0.2.254 dev swp4
ip addr del 192.0.2.1/24 dev swp4
ip addr del 10.255.0.1/32 dev lo
expect_baseline
expect_no_refusals
