# Multicast groups: a configured membership and an IGMP join from a host in
# another namespace behind port 3 each give one join and one leave.
. "$(dirname "$0")/switch.lib"
ip netns add l2host
ip link add h3 type veth peer name h3p
ip link set h3p netns l2host
ip link set h3 up
ip -n l2host link set lo up
ip -n l2host link set h3p addrgenmode none
ip -n l2host link set h3p up
cleanup_host() {
	ip netns del l2host 2>/dev/null || true
	ip link del h3 2>/dev/null || true
	stop_all
}
trap cleanup_host EXIT
start_switch 3:backing=h3
GROUPS='^flow table=50 priority=3 cookie=0x01|^group 0x3'
ip link add br0 type bridge vlan_filtering 1 mcast_snooping 1
ip link set br0 addrgenmode none
ip link set swp1 master br0
ip link set swp3 master br0
ip link set br0 up
settle
expect "$GROUPS" ""

bridge mdb add dev br0 port swp1 grp 239.1.1.1 permanent vid 1
expect "$GROUPS" "\
flow table=50 priority=3 cookie=0x0100000000000001 idle=0 hard=0 flags=none match=eth_dst=01:00:5e:01:01:01,vlan_vid=0x1001 instructions=write_actions(group(0x30010001)),goto_table(60)
group 0x30010001 l2_multicast type=all buckets=[group(0x00010001)]"
bridge mdb del dev br0 port swp1 grp 239.1.1.1 vid 1
expect "$GROUPS" ""

# The host joins 239.2.2.2: its report reaches the bridge through the
# switch, whose snooping makes the membership.
bridge link set dev swp3 fastleave on
ip -n l2host addr add 239.2.2.2/32 dev h3p autojoin
kernel_shows "bridge mdb show" "239.2.2.2"
expect "$GROUPS" "\
flow table=50 priority=3 cookie=0x0100000000000001 idle=0 hard=0 flags=none match=eth_dst=01:00:5e:02:02:02,vlan_vid=0x1001 instructions=write_actions(group(0x30010001)),goto_table(60)
group 0x30010001 l2_multicast type=all buckets=[group(0x00010003)]"
# Reports the host repeats change nothing.
sleep 2
expect "$GROUPS" "\
flow table=50 priority=3 cookie=0x0100000000000001 idle=0 hard=0 flags=none match=eth_dst=01:00:5e:02:02:02,vlan_vid=0x1001 instructions=write_actions(group(0x30010001)),goto_table(60)
group 0x30010001 l2_multicast type=all buckets=[group(0x00010003)]"
ip -n l2host addr del 239.2.2.2/32 dev h3p
kernel_shows "bridge mdb show" "239.2.2.2" absent
expect "$GROUPS" ""

ip link del br0
expect_baseline
# A second join or leave of one membership would have been refused.
expect_no_refusals
