# A VLAN device of a port as a bridge port: the bridge's VLANs ride inside
# the device's tag on the port (the outer tag popped on the way in, pushed
# again on the way out). While it is bridged the port's own VLANs make way
# for that, among them the VLAN of the device itself, whose entry has the
# match of the stacked one; when it leaves the bridge, the port has its own
# VLANs back as they were, with the VRF of a sibling device in a VRF.
. "$(dirname "$0")/switch.lib"
modprobe vrf
# The VRF and the bridge outlast quentad's port devices.
cleanup_stacked() {
	ip link del red 2>/dev/null || true
	ip link del br0 2>/dev/null || true
	stop_all
}
trap cleanup_stacked EXIT
start_switch
PORT3='^flow table=1[01] .*in_port=3,'
PUSH3='^flow table=210 .*actset_output=3 '
GROUPS3='^group 0x(....0003|400a000a) '
F10='flow table=10 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none'

# The bridge, with VLAN 10 on swp1 and no default VLAN for new ports.
ip link add br0 type bridge vlan_filtering 1 vlan_default_pvid 0
ip link set br0 addrgenmode none
ip link set swp1 master br0
bridge vlan add vid 10 dev swp1 pvid untagged
ip link set br0 up

# Port 3 routes untagged (its link-local address), in VLAN 100 (a device
# with an address) and in VLAN 200 (a device in VRF red).
ip link add red type vrf table 10
ip link set red up
ip link add link swp3 name swp3.100 type vlan id 100
ip addr add 10.3.100.1/24 dev swp3.100
ip link set swp3.100 up
ip link add link swp3 name swp3.200 type vlan id 200
ip link set swp3.200 master red
ip link set swp3.200 up
kernel_shows "ip -6 addr show dev swp3.100" "fe80::"
kernel_shows "ip -6 addr show dev swp3.200" "fe80::"
expect "$PORT3" "$(untagged_vlan1 3)
$F10 match=in_port=3,vlan_vid=0x1064 instructions=goto_table(20)
$F10 match=in_port=3,vlan_vid=0x10c8 instructions=apply_actions(set_field(vrf=10)),goto_table(20)"
expect "$GROUPS3" "\
group 0x00010003 l2_interface type=indirect buckets=[pop_vlan,set_field(allow_vlan_translation=0),output(3)]
group 0x00640003 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(3)]
group 0x00c80003 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(3)]
group 0x400a000a l2_flood type=all buckets=[group(0x000a0001)]"
settle
BEFORE="$(state)"

# swp3.100 joins with VLAN 10 tagged inside its own tag: port 3's VLANs go,
# the stacked entry pops tag 100 and VLAN 10 is taken behind it, and VLAN
# 10 leaves port 3 inside tag 100 again.
ip link set swp3.100 master br0
bridge vlan add vid 10 dev swp3.100
expect "$PORT3" "\
flow table=10 priority=3 cookie=0x0500000000000000 idle=0 hard=0 flags=none match=in_port=3,vlan_vid=0x1064 instructions=apply_actions(pop_vlan,set_field(ovid=0x1064)),goto_table(11)
flow table=11 priority=3 cookie=0x0300000000000000 idle=0 hard=0 flags=none match=in_port=3,vlan_vid=0x100a,ovid=0x1064 instructions=goto_table(20)"
expect "$PUSH3" "\
flow table=210 priority=2 cookie=0x0400000000000000 idle=0 hard=0 flags=none match=vlan_vid=0x100a,allow_vlan_translation=1,actset_output=3 instructions=apply_actions(push_vlan(0x8100),set_field(vlan_vid=0x1064)),goto_table(230)"
expect "$GROUPS3" "\
group 0x000a0003 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(3)]
group 0x400a000a l2_flood type=all buckets=[group(0x000a0001)][group(0x000a0003)]"

# Out of the bridge again: the switch is as before the join.
ip link set swp3.100 nomaster
expect_state "$BEFORE" "before swp3.100 joined the bridge"

ip link del swp3.100
ip link del swp3.200
ip link del red
ip link del br0
expect_baseline
expect_no_refusals
