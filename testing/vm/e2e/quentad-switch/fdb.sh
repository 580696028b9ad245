# Forwarding entries: a station learned from a frame the switch passed up
# ends as extern_learn in the kernel, ages in the switch (with the bridge's
# ageing time, also when only that changes) and goes from both when the
# switch reports it idle; static entries stay, and are in the switch
# whenever their port has their VLAN; a locked port learns nothing and
# forwards to the stations let in.
. "$(dirname "$0")/switch.lib"
start_switch
BRIDGING='^flow table=50 priority=3 '
LEARNING='^port-(move-)?learning '
# Every port learns and takes moves (the switch's mode 15).
LEARN_ALL="port-learning 1 mode=15
port-learning 2 mode=15
port-learning 3 mode=15
port-learning 4 mode=15
port-move-learning 1 mode=15
port-move-learning 2 mode=15
port-move-learning 3 mode=15
port-move-learning 4 mode=15"
ip link add br0 type bridge vlan_filtering 1
ip link set br0 addrgenmode none
ip link set swp1 master br0
ip link set swp2 master br0
ip link set br0 up
settle

# A broadcast frame of station 02:00:00:00:aa:01 arrives at port 1.
FRAME=ffffffffffff02000000aa0188b5000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f
ctl inject 1 "$FRAME" >/dev/null
kernel_shows "bridge fdb show dev swp1" "02:00:00:00:aa:01 vlan 1 extern_learn"
expect "$BRIDGING" "\
flow table=50 priority=3 cookie=0x0000000000000001 idle=300 hard=0 flags=send_flow_rem match=eth_dst=02:00:00:00:aa:01,vlan_vid=0x1001 instructions=write_actions(group(0x00010001)),goto_table(60)"
# Only the ageing time changes: the entry takes the new idle timeout.
ip link set br0 type bridge ageing_time 1000
expect "$BRIDGING" "\
flow table=50 priority=3 cookie=0x0000000000000001 idle=10 hard=0 flags=send_flow_rem match=eth_dst=02:00:00:00:aa:01,vlan_vid=0x1001 instructions=write_actions(group(0x00010001)),goto_table(60)"
# The switch reports it idle: the kernel forgets it, the switch too.
ctl advance 11 >/dev/null
kernel_shows "bridge fdb show br br0" "02:00:00:00:aa:01" absent
expect "$BRIDGING" ""

# A static entry: permanent in the switch, never written back.
STATIC="flow table=50 priority=3 cookie=0x0000000000000002 idle=0 hard=0 flags=none match=eth_dst=02:00:00:00:bb:01,vlan_vid=0x1001 instructions=write_actions(group(0x00010002)),goto_table(60)"
bridge fdb add 02:00:00:00:bb:01 dev swp2 master static vlan 1
expect "$BRIDGING" "$STATIC"
ctl advance 1000 >/dev/null
sleep 1
kernel_shows "bridge fdb show dev swp2" "02:00:00:00:bb:01 vlan 1 master br0 static"
expect "$BRIDGING" "$STATIC"
bridge fdb del 02:00:00:00:bb:01 dev swp2 master vlan 1
expect "$BRIDGING" ""

# Static entries in VLANs 10 to 12: the kernel keeps them while their port
# is out of their VLAN, and the switch holds each one exactly while its
# port has the VLAN, whether the VLAN comes back alone or in a range. The
# ports' own addresses, which the kernel enters in every VLAN of a port,
# never reach the switch.
static_entry() { # port, last byte of the MAC, VLAN in hex
	echo "flow table=50 priority=3 cookie=0x000000000000000${1} idle=0 hard=0 flags=none match=eth_dst=00:11:22:33:44:${2},vlan_vid=0x10${3} instructions=write_actions(group(0x00${3}000${1})),goto_table(60)"
}
bridge vlan add dev swp1 vid 12
bridge vlan add dev swp2 vid 10-12
bridge fdb add 00:11:22:33:44:05 dev swp2 vlan 10 master static
bridge fdb add 00:11:22:33:44:06 dev swp2 vlan 11 master static
bridge fdb add 00:11:22:33:44:07 dev swp2 vlan 12 master static
bridge fdb add 00:11:22:33:44:08 dev swp1 vlan 12 master static
expect "$BRIDGING" "$(static_entry 2 05 0a)
$(static_entry 2 06 0b)
$(static_entry 2 07 0c)
$(static_entry 1 08 0c)"
bridge vlan del dev swp2 vid 10
expect "$BRIDGING" "$(static_entry 2 06 0b)
$(static_entry 2 07 0c)
$(static_entry 1 08 0c)"
kernel_shows "bridge fdb show dev swp2" "00:11:22:33:44:05 vlan 10 master br0 static"
bridge vlan add dev swp2 vid 10
expect "$BRIDGING" "$(static_entry 2 05 0a)
$(static_entry 2 06 0b)
$(static_entry 2 07 0c)
$(static_entry 1 08 0c)"
bridge vlan del dev swp2 vid 10-12
bridge vlan del dev swp1 vid 12
expect "$BRIDGING" ""
# VLANs 11 and 12 come back on swp2 only: VLAN 10 stays out there, and
# swp1 has no VLAN 12 for its entry.
bridge vlan add dev swp2 vid 11-12
expect "$BRIDGING" "$(static_entry 2 06 0b)
$(static_entry 2 07 0c)"
bridge vlan add dev swp1 vid 12
expect "$BRIDGING" "$(static_entry 2 06 0b)
$(static_entry 2 07 0c)
$(static_entry 1 08 0c)"
# (The kernel deletes an entry only in a VLAN of its port.)
bridge vlan add dev swp2 vid 10
expect "$BRIDGING" "$(static_entry 2 05 0a)
$(static_entry 2 06 0b)
$(static_entry 2 07 0c)
$(static_entry 1 08 0c)"
bridge fdb del 00:11:22:33:44:05 dev swp2 vlan 10 master
bridge fdb del 00:11:22:33:44:06 dev swp2 vlan 11 master
bridge fdb del 00:11:22:33:44:07 dev swp2 vlan 12 master
bridge fdb del 00:11:22:33:44:08 dev swp1 vlan 12 master
bridge vlan del dev swp2 vid 10-12
bridge vlan del dev swp1 vid 12
expect "$BRIDGING" ""

# A locked port: the kernel learns nothing there, and the switch knows
# only the stations let in.
expect "$LEARNING" "$LEARN_ALL"
bridge link set dev swp1 locked on
expect "$LEARNING" "port-learning 1 mode=11
port-learning 2 mode=15
port-learning 3 mode=15
port-learning 4 mode=15
port-move-learning 1 mode=0
port-move-learning 2 mode=15
port-move-learning 3 mode=15
port-move-learning 4 mode=15"
ctl inject 1 "$FRAME" >/dev/null
sleep 1
kernel_shows "bridge fdb show dev swp1" "02:00:00:00:aa:01" absent
expect "$BRIDGING" ""
bridge fdb add 02:00:00:00:aa:01 dev swp1 master static vlan 1
expect "$BRIDGING" "\
flow table=50 priority=3 cookie=0x0000000000000001 idle=0 hard=0 flags=none match=eth_dst=02:00:00:00:aa:01,vlan_vid=0x1001 instructions=write_actions(group(0x00010001)),goto_table(60)"
bridge fdb del 02:00:00:00:aa:01 dev swp1 master vlan 1
bridge link set dev swp1 locked off
expect "$BRIDGING" ""
expect "$LEARNING" "$LEARN_ALL"

ip link del br0
expect_baseline
expect_no_refusals
