# VLAN sub-interfaces of ports outside any bridge.
. "$(dirname "$0")/switch.lib"
start_switch
SEEN='^flow table=10 |^group '
ip link add link swp1 name swp1.20 type vlan id 20
ip link set swp1.20 up
expect "$SEEN" "\
flow table=10 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=1,vlan_vid=0x1014 instructions=goto_table(20)
group 0x00140001 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(1)]"
ip link add link swp1 name swp1.30 type vlan id 30
expect "$SEEN" "\
flow table=10 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=1,vlan_vid=0x1014 instructions=goto_table(20)
flow table=10 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=1,vlan_vid=0x101e instructions=goto_table(20)
group 0x00140001 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(1)]
group 0x001e0001 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(1)]"
ip link del swp1.20
expect "$SEEN" "\
flow table=10 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=1,vlan_vid=0x101e instructions=goto_table(20)
group 0x001e0001 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(1)]"
ip link del swp1.30
expect_baseline
expect_no_refusals
