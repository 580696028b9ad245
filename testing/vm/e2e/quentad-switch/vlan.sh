# VLAN sub-interfaces of ports outside any bridge. The ports themselves are
# routed ports with their link-local addresses (untagged in VLAN 1); a
# sub-interface adds its VLAN tagged, and keeps it while it or one of its
# addresses uses it.
. "$(dirname "$0")/switch.lib"
start_switch
VLANS='^flow table=10 '
GROUPS='^group '
F10='flow table=10 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none'
V20="$F10 match=in_port=1,vlan_vid=0x1014 instructions=goto_table(20)"
V30="$F10 match=in_port=1,vlan_vid=0x101e instructions=goto_table(20)"
G20='group 0x00140001 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(1)]'
G30='group 0x001e0001 l2_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(1)]'
expect "$VLANS" "$(untagged_vlan1 1 2 3 4)"
expect "$GROUPS" "$(vlan1_groups 1 2 3 4)"

ip link add link swp1 name swp1.20 type vlan id 20
ip link set swp1.20 up
kernel_shows "ip -6 addr show dev swp1.20" "fe80::"
expect "$VLANS" "$(untagged_vlan1 1)
$V20
$(untagged_vlan1 2 3 4)"
expect "$GROUPS" "$(vlan1_groups 1 2 3 4)
$G20"
# Down, without addresses: the sub-interface alone holds VLAN 30.
ip link add link swp1 name swp1.30 type vlan id 30
expect "$VLANS" "$(untagged_vlan1 1)
$V20
$V30
$(untagged_vlan1 2 3 4)"
expect "$GROUPS" "$(vlan1_groups 1 2 3 4)
$G20
$G30"
ip link del swp1.20
expect "$VLANS" "$(untagged_vlan1 1)
$V30
$(untagged_vlan1 2 3 4)"
expect "$GROUPS" "$(vlan1_groups 1 2 3 4)
$G30"
ip link del swp1.30
expect_baseline
expect_no_refusals
