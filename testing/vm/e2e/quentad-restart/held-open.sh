# A switch restart whose datapath open is held, once the Linux side knows
# of the connection, until the mirror's replay of a VXLAN overlay of three
# tenants has called the controller, and a second restart while that replay
# is held at its first call: the switch then holds what a fresh start holds
# (mirror_sim_restart_test: the mirror, its tap port devices
# and the controller in one process with the simulated switch and
# ofdpa-rpcd; the test needs this kernel's VLAN-filtering bridges).
. /usr/lib/vmtest/lib.sh

modprobe tun
modprobe bridge
modprobe 8021q
modprobe vxlan
unload() {
	unload_modules 300 vxlan ip6_udp_tunnel udp_tunnel 8021q garp mrp bridge stp llc tun
}
trap unload EXIT

TZ=:/etc/localtime /usr/bin/mirror_sim_restart_test >/tmp/held-open.out 2>&1 || {
	cat /tmp/held-open.out
	fail "mirror_sim_restart_test failed"
}
grep -q "^\[  PASSED  \] 2 tests" /tmp/held-open.out || {
	cat /tmp/held-open.out
	fail "mirror_sim_restart_test ran no test"
}
