# Bonds become trunks: a mode change, members, a failover when the active
# member's link goes down on the switch, member removal, bond deletion; a
# station learned behind a bond in a bridge ages on the trunk.
. "$(dirname "$0")/switch.lib"
start_switch
TRUNK='^trunk '
VLANS='^flow table=10 '
GROUPS='^group '
# Termination entries of the trunk and its first two ports: each with the
# MAC its interface has in the kernel.
TERM='^flow table=20 .*in_port=(0x20001|1|2),'
port_term() {
	echo "flow table=20 priority=2 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=$1,eth_dst=$2,eth_type=0x0800 instructions=goto_table(30)"
	echo "flow table=20 priority=2 cookie=0x0100000000000000 idle=0 hard=0 flags=none match=in_port=$1,eth_dst=$2,eth_type=0x86dd instructions=goto_table(30)"
}
TRUNK_GROUP='group 0xc0010001 l2_trunk_interface type=indirect buckets=[pop_vlan,set_field(allow_vlan_translation=0),output(0x20001)]'
ip link add bond0 type bond mode balance-rr miimon 50
expect "$TRUNK" "trunk 0x20001 name=bond0 psc=14 members=none"
# The kernel changes the mode only of a bond without members.
ip link set bond0 type bond mode active-backup
expect "$TRUNK" "trunk 0x20001 name=bond0 psc=3 members=none"

# Members must be down to be enslaved; down, they lose their link-local
# addresses and so VLAN 1.
ip link set swp1 down
ip link set swp2 down
expect "$VLANS" "$(untagged_vlan1 3 4)"
expect "$GROUPS" "$(vlan1_groups 3 4)"
ip link set swp1 master bond0
ip link set swp2 master bond0
ip link set bond0 up
kernel_shows "cat /sys/class/net/bond0/bonding/active_slave" "swp1"
expect "$TRUNK" "trunk 0x20001 name=bond0 psc=3 members=1:active,2:inactive"
# The members take the bond's MAC, which is the first member's.
expect "$TERM" "$(port_term 0x20001 02:00:00:00:00:01)
$(port_term 1 02:00:00:00:00:01)
$(port_term 2 02:00:00:00:00:01)"
# The bond is the routed port now: its link-local address takes VLAN 1 on
# the trunk and on each member.
kernel_shows "ip -6 addr show dev bond0" "fe80::"
expect "$VLANS" "$(untagged_vlan1 0x20001 1 2 3 4)"
expect "$GROUPS" "$(vlan1_groups 1 2 3 4)
$TRUNK_GROUP"

# The active member's link goes down on the switch: the kernel fails over,
# and the trunk follows, also when the link comes back.
ctl port down 1 >/dev/null
kernel_shows "cat /sys/class/net/bond0/bonding/active_slave" "swp2"
expect "$TRUNK" "trunk 0x20001 name=bond0 psc=3 members=1:inactive,2:active"
ctl port up 1 >/dev/null
sleep 1
expect "$TRUNK" "trunk 0x20001 name=bond0 psc=3 members=1:inactive,2:active"

ip link set swp2 nomaster
kernel_shows "cat /sys/class/net/bond0/bonding/active_slave" "swp1"
expect "$TRUNK" "trunk 0x20001 name=bond0 psc=3 members=1:active"
# swp2 is out of the bond with its own MAC again, down and without
# addresses: nothing of VLAN 1.
expect "$TERM" "$(port_term 0x20001 02:00:00:00:00:01)
$(port_term 1 02:00:00:00:00:01)
$(port_term 2 02:00:00:00:00:02)"
expect "$VLANS" "$(untagged_vlan1 0x20001 1 3 4)"
expect "$GROUPS" "$(vlan1_groups 1 3 4)
$TRUNK_GROUP"
ip link del bond0
expect "$TRUNK" ""
expect "$TERM" "$(port_term 1 02:00:00:00:00:01)
$(port_term 2 02:00:00:00:00:02)"
expect "$VLANS" "$(untagged_vlan1 3 4)"
expect "$GROUPS" "$(vlan1_groups 3 4)"
ip link set swp1 up
ip link set swp2 up

# A bond in a VLAN-filtering bridge: a station learned in VLAN 30 from a
# frame at the bond's member is on the trunk in the switch and extern_learn
# on the bond in the kernel; the switch's idle report deletes it from the
# kernel, as for a port.
BRIDGING='^flow table=50 priority=3 '
ip link add br0 type bridge vlan_filtering 1
ip link set br0 addrgenmode none
ip link add bond0 type bond mode active-backup miimon 50
ip link set swp3 down
ip link set swp3 master bond0
ip link set bond0 master br0
bridge vlan add dev bond0 vid 30
ip link set swp3 up
ip link set bond0 up
ip link set br0 up
kernel_shows "cat /sys/class/net/bond0/bonding/active_slave" "swp3"
# The second LAG of this run.
expect "$TRUNK" "trunk 0x20002 name=bond0 psc=3 members=3:active"
# A broadcast frame of station 02:00:00:00:aa:30, tagged with VLAN 30.
FRAME30=ffffffffffff02000000aa308100001e88b5000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f
ctl inject 3 "$FRAME30" >/dev/null
kernel_shows "bridge fdb show dev bond0" "02:00:00:00:aa:30 vlan 30 extern_learn master br0"
expect "$BRIDGING" "\
flow table=50 priority=3 cookie=0x0000000000020002 idle=300 hard=0 flags=send_flow_rem match=eth_dst=02:00:00:00:aa:30,vlan_vid=0x101e instructions=write_actions(group(0xc01e0002)),goto_table(60)"
ctl advance 301 >/dev/null
kernel_shows "bridge fdb show dev bond0" "02:00:00:00:aa:30" absent
expect "$BRIDGING" ""
ip link del bond0
ip link del br0
expect "$TRUNK" ""
ip link set swp3 up
expect_baseline
expect_no_refusals
