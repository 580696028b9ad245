# A VLAN-filtering bridge over switch ports: VLANs, PVIDs, a VLAN leaving a
# port that stays (with the kernel's entries there), port-wide and per-VLAN
# spanning-tree states. Teardown leaves the switch as it was.
. "$(dirname "$0")/switch.lib"
start_switch
VLANS='^flow table=10 '
BRIDGING='^flow table=50 '
GROUPS='^group '
STG='^stg '
# The bridge's own termination entries (on every port): its MAC, which the
# kernel takes from its lowest port.
BRIDGE_TERM='^flow table=20 .* match=eth_dst=02:'
bridge_term() {
	echo "flow table=20 priority=2 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=eth_dst=$1,eth_type=0x0800 instructions=goto_table(30)"
	echo "flow table=20 priority=2 cookie=0x0100000000000000 idle=0 hard=0 flags=none match=eth_dst=$1,eth_type=0x86dd instructions=goto_table(30)"
}
F10='flow table=10 priority=3'
F50='flow table=50 priority=2 cookie=0x0200000000000000 idle=0 hard=0 flags=none'
# Every port is up with its link-local address: untagged in VLAN 1.
expect "$VLANS" "$(untagged_vlan1 1 2 3 4)"
expect "$BRIDGING" ""
expect "$GROUPS" "$(vlan1_groups 1 2 3 4)"
expect "$STG" "stg 1 vlans=none ports=all:forward"

ip link add br0 type bridge vlan_filtering 1
ip link set br0 addrgenmode none
ip link set swp1 master br0
# swp2 joins down and gets its link-local address as a bridge port: when it
# leaves with the bridge, it is a routed port with that address.
ip link set swp2 down
ip link set swp2 master br0
ip link set swp2 up
ip link set br0 up
kernel_shows "ip -6 addr show dev swp2" "fe80::"
# Both ports untagged in VLAN 1 as bridge ports now, which floods to both;
# swp3 and swp4 stay routed ports.
expect "$VLANS" "$(untagged_vlan1 1 2 3 4)"
kernel_shows "ip link show br0" "link/ether 02:00:00:00:00:01"
expect "$BRIDGE_TERM" "$(bridge_term 02:00:00:00:00:01)"
expect "$BRIDGING" "\
$F50 match=vlan_vid=0x1001 instructions=write_actions(group(0x40010001)),goto_table(60)"
expect "$GROUPS" "$(vlan1_groups 1 2 3 4)
group 0x40010001 l2_flood type=all buckets=[group(0x00010001)][group(0x00010002)]"
expect "$STG" "\
stg 1 vlans=none ports=1:forward,2:forward,all:forward
stg 2 vlans=1 ports=1:forward,2:forward,all:forward"

# VLAN 10: untagged PVID on swp1 (in place of VLAN 1), tagged on swp2.
bridge vlan add vid 10 dev swp1 pvid untagged
bridge vlan add vid 10 dev swp2
expect "$VLANS" "\
$F10 cookie=0x0100000000000000 idle=0 hard=0 flags=none match=in_port=1,vlan_vid=0x0000 instructions=apply_actions(set_field(vlan_vid=0x100a)),goto_table(20)
$F10 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=1,vlan_vid=0x1001 instructions=goto_table(20)
$F10 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=1,vlan_vid=0x100a instructions=goto_table(20)
$F10 cookie=0x0100000000000000 idle=0 hard=0 flags=none match=in_port=2,vlan_vid=0x0000 instructions=apply_actions(set_field(vlan_vid=0x1001)),goto_table(20)
$F10 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=2,vlan_vid=0x1001 instructions=goto_table(20)
$F10 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=2,vlan_vid=0x100a instructions=goto_table(20)
$(untagged_vlan1 3 4)"
expect "$GROUPS" "\
group 0x00010001 l2_interface type=indirect buckets=[pop_vlan,set_field(allow_vlan_translation=0),output(1)]
group 0x00010002 l2_interface type=indirect buckets=[pop_vlan,set_field(allow_vlan_translation=0),output(2)]
$(vlan1_groups 3 4)
group 0x000a0001 l2_interface type=indirect buckets=[pop_vlan,set_field(allow_vlan_translation=0),output(1)]
group 0x000a0002 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(2)]
group 0x40010001 l2_flood type=all buckets=[group(0x00010001)][group(0x00010002)]
group 0x400a000a l2_flood type=all buckets=[group(0x000a0001)][group(0x000a0002)]"
expect "$STG" "\
stg 1 vlans=none ports=1:forward,2:forward,all:forward
stg 2 vlans=1 ports=1:forward,2:forward,all:forward
stg 3 vlans=10 ports=1:forward,2:forward,all:forward"

# VLAN 20 leaves swp1, which stays in the bridge: the switch forgets the
# port there, and the kernel the entries it has from the switch.
bridge vlan add vid 20 dev swp1
bridge vlan add vid 20 dev swp2
bridge fdb add 02:00:00:00:20:01 dev swp1 master vlan 20 extern_learn
expect "$BRIDGING" "\
flow table=50 priority=3 cookie=0x0000000000000001 idle=300 hard=0 flags=send_flow_rem match=eth_dst=02:00:00:00:20:01,vlan_vid=0x1014 instructions=write_actions(group(0x00140001)),goto_table(60)
$F50 match=vlan_vid=0x1001 instructions=write_actions(group(0x40010001)),goto_table(60)
$F50 match=vlan_vid=0x100a instructions=write_actions(group(0x400a000a)),goto_table(60)
$F50 match=vlan_vid=0x1014 instructions=write_actions(group(0x40140014)),goto_table(60)"
bridge vlan del vid 20 dev swp1
kernel_shows "bridge fdb show dev swp1" "02:00:00:00:20:01" absent
expect "$BRIDGING" "\
$F50 match=vlan_vid=0x1001 instructions=write_actions(group(0x40010001)),goto_table(60)
$F50 match=vlan_vid=0x100a instructions=write_actions(group(0x400a000a)),goto_table(60)
$F50 match=vlan_vid=0x1014 instructions=write_actions(group(0x40140014)),goto_table(60)"
expect "$GROUPS" "\
group 0x00010001 l2_interface type=indirect buckets=[pop_vlan,set_field(allow_vlan_translation=0),output(1)]
group 0x00010002 l2_interface type=indirect buckets=[pop_vlan,set_field(allow_vlan_translation=0),output(2)]
$(vlan1_groups 3 4)
group 0x000a0001 l2_interface type=indirect buckets=[pop_vlan,set_field(allow_vlan_translation=0),output(1)]
group 0x000a0002 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(2)]
group 0x00140002 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(2)]
group 0x40010001 l2_flood type=all buckets=[group(0x00010001)][group(0x00010002)]
group 0x400a000a l2_flood type=all buckets=[group(0x000a0001)][group(0x000a0002)]
group 0x40140014 l2_flood type=all buckets=[group(0x00140002)]"
expect "$STG" "\
stg 1 vlans=none ports=1:forward,2:forward,all:forward
stg 2 vlans=1 ports=1:forward,2:forward,all:forward
stg 3 vlans=10 ports=1:forward,2:forward,all:forward
stg 4 vlans=20 ports=1:forward,2:forward,all:forward"

# A port-wide state holds in every VLAN of the port; a VLAN's own state
# there only. (Without a spanning-tree daemon the kernel takes a blocking
# port back to forwarding at once; learning stays.)
bridge link set dev swp1 state 2
expect "$STG" "\
stg 1 vlans=none ports=1:learn,2:forward,all:forward
stg 2 vlans=1 ports=1:learn,2:forward,all:forward
stg 3 vlans=10 ports=1:learn,2:forward,all:forward
stg 4 vlans=20 ports=1:forward,2:forward,all:forward"
bridge link set dev swp1 state 3
bridge vlan set vid 10 dev swp1 state 4
expect "$STG" "\
stg 1 vlans=none ports=1:forward,2:forward,all:forward
stg 2 vlans=1 ports=1:forward,2:forward,all:forward
stg 3 vlans=10 ports=1:block,2:forward,all:forward
stg 4 vlans=20 ports=1:forward,2:forward,all:forward"

# swp1 is a routed port again, as before it joined: untagged in VLAN 1
# for its link-local address, nothing of the bridge.
ip link set swp1 nomaster
kernel_shows "ip link show br0" "link/ether 02:00:00:00:00:02"
expect "$BRIDGE_TERM" "$(bridge_term 02:00:00:00:00:02)"
expect "$VLANS" "$(untagged_vlan1 1)
$F10 cookie=0x0100000000000000 idle=0 hard=0 flags=none match=in_port=2,vlan_vid=0x0000 instructions=apply_actions(set_field(vlan_vid=0x1001)),goto_table(20)
$F10 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=2,vlan_vid=0x1001 instructions=goto_table(20)
$F10 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=2,vlan_vid=0x100a instructions=goto_table(20)
$F10 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=2,vlan_vid=0x1014 instructions=goto_table(20)
$(untagged_vlan1 3 4)"
expect "$GROUPS" "$(vlan1_groups 1 2 3 4)
group 0x000a0002 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(2)]
group 0x00140002 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(2)]
group 0x40010001 l2_flood type=all buckets=[group(0x00010002)]
group 0x400a000a l2_flood type=all buckets=[group(0x000a0002)]
group 0x40140014 l2_flood type=all buckets=[group(0x00140002)]"
expect "$STG" "\
stg 1 vlans=none ports=1:forward,2:forward,all:forward
stg 2 vlans=1 ports=1:forward,2:forward,all:forward
stg 3 vlans=10 ports=1:forward,2:forward,all:forward
stg 4 vlans=20 ports=1:forward,2:forward,all:forward"
ip link del br0
expect_baseline
expect_no_refusals
