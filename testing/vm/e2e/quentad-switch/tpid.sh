# An 802.1ad bridge: the ports send their frames with the service TPID
# 0x88a8 in the outer tag, one egress TPID entry per port. A port that
# leaves the bridge takes its entry along; so do the ports still in the
# bridge when it is deleted, whose settings can no longer be read then.
. "$(dirname "$0")/switch.lib"
# The bridge outlasts quentad's port devices.
cleanup_tpid() {
	ip link del br0 2>/dev/null || true
	stop_all
}
trap cleanup_tpid EXIT
start_switch
TPID='^flow table=235 '
tpid() {
	for _n in "$@"; do
		echo "flow table=235 priority=2 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=vlan_vid=0x1000/0x1000,actset_output=$_n instructions=apply_actions(copy_field(bits=16,src=vlan_vid+0,dst=pkt_reg1+0),pop_vlan,push_vlan(0x88a8),copy_field(bits=16,src=pkt_reg1+0,dst=vlan_vid+0))"
	done
}
expect "$TPID" ""

ip link add br0 type bridge vlan_filtering 1 vlan_protocol 802.1ad
ip link set br0 addrgenmode none
ip link set swp1 master br0
ip link set swp2 master br0
ip link set br0 up
bridge vlan add vid 10 dev swp1
bridge vlan add vid 10 dev swp2
expect "$TPID" "$(tpid 1 2)"

ip link set swp2 nomaster
expect "$TPID" "$(tpid 1)"

# swp1 is still a port when the bridge goes: it is an unbridged port
# afterwards and sends with the TPID of its own tags.
ip link del br0
kernel_shows "ip link show swp1" "master br0" absent
expect "$TPID" ""
expect_baseline
expect_no_refusals
