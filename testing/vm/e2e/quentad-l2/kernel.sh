# The mirror's layer-2 modules against this kernel's VLAN-filtering
# bridges, bonds and VLAN devices, with a recording switch: one gtest
# process per test (each test takes namespaces of its own).
. /usr/lib/vmtest/lib.sh

TEST=/usr/bin/l2_kernel_test
modprobe bridge
modprobe bonding max_bonds=0
modprobe 8021q
modprobe veth
unload() {
	unload_modules 100 bonding 8021q veth bridge garp mrp stp llc
}
trap unload EXIT

failed=""
suite=""
# Suites end in "."; their tests follow, indented.
"$TEST" --gtest_list_tests >/tmp/gtest.list
names=""
while IFS= read -r line; do
	case "$line" in
	" "*) names="$names $suite${line#"${line%%[! ]*}"}" ;;
	*.) suite="$line" ;;
	esac
done </tmp/gtest.list
[ -n "$names" ] || fail "no tests listed"
for name in $names; do
	if TZ=:/etc/localtime "$TEST" --gtest_filter="$name" >/tmp/gtest.out 2>&1; then
		echo "[ OK ] $name"
	else
		# The test's own lines with everything the mirror logged.
		cat /tmp/gtest.out
		failed="$failed $name"
	fi
done
[ -z "$failed" ] || fail "failed:$failed"
