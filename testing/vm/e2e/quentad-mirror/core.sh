# The mirror's core against this kernel: its caches after the scenarios of
# the host's tests and of the switch kinds only this kernel has
# (VLAN-filtering bridges, bonds, VRFs, VLAN devices), link types, learning.
# One gtest process per test (each test takes namespaces of its own).
. /usr/lib/vmtest/lib.sh

modprobe bridge
modprobe bonding max_bonds=0
modprobe 8021q
modprobe veth
modprobe tun
modprobe vrf
modprobe dummy numdummies=0
modprobe vxlan
modprobe team 2>/dev/null || true
unload() {
	unload_modules 600 team vxlan dummy tun bonding 8021q veth bridge garp mrp stp llc
}
trap unload EXIT

failed=""
# The 50,000-route burst is left to the host: iproute2 under emulation
# would take minutes to make it.
for test in mirror_cnetlink_test mirror_libnl37_test mirror_netlink_utils_test \
	mirror_target_kernel_test; do
	suite=""
	for line in $("/usr/bin/$test" --gtest_list_tests); do
		case "$line" in
		*.) suite="$line"; continue ;;
		esac
		[ -n "$suite" ] || continue # gtest_main's own words
		name="$suite$line"
		[ "$name" != cnetlink_test.an_overrun_is_resynced ] || continue
		if TZ=:/etc/localtime "/usr/bin/$test" --gtest_filter="$name" \
			>/tmp/gtest.out 2>&1; then
			if grep -q '\[  SKIPPED \]' /tmp/gtest.out; then
				grep -v '^I[0-9]\{4\}' /tmp/gtest.out || true
				failed="$failed $name(skipped)"
			else
				echo "[ OK ] $name"
			fi
		else
			grep -v '^I[0-9]\{4\}' /tmp/gtest.out || true
			failed="$failed $name"
		fi
	done
done
[ -z "$failed" ] || fail "failed:$failed"
