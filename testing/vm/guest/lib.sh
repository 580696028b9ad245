# Helpers of the guest tests, sourced as ". /usr/lib/vmtest/lib.sh".
# Tests run under "sh -e": every check that fails ends the test.

fail() {
	echo "FAIL: $*" >&2
	exit 1
}

# check_eq WHAT EXPECTED ACTUAL
check_eq() {
	[ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

# check_read FILE EXPECTED: EXPECTED as printed by "vmtest-io read", for
# example '63\n' or '!EIO'.
check_read() {
	check_eq "read $1" "$2" "$(vmtest-io read "$1")"
}

# check_write FILE TEXT EXPECTED: EXPECTED is the byte count or '!<ERRNO>'.
check_write() {
	check_eq "write '$2' to $1" "$3" "$(vmtest-io write "$1" "$2")"
}

# write_ok FILE TEXT: the write must take the whole text.
write_ok() {
	_n="$(printf '%b' "$2" | wc -c)"
	check_write "$1" "$2" "$_n"
}

# Bus number of the adapter with this name (default: the i2c-stub one).
i2c_bus_named() {
	for _a in /sys/bus/i2c/devices/i2c-*; do
		if [ "$(cat "$_a/name")" = "$1" ]; then
			echo "${_a##*/i2c-}"
			return 0
		fi
	done
	fail "no I2C adapter named '$1'"
}

stub_bus() {
	i2c_bus_named "SMBus stub driver"
}

# i2c_new BUS DEVICE-ID ADDR / i2c_delete BUS ADDR
i2c_new() {
	echo "$2 $3" > "/sys/bus/i2c/devices/i2c-$1/new_device"
}

i2c_delete() {
	echo "$2" > "/sys/bus/i2c/devices/i2c-$1/delete_device"
}

# i2c_dir BUS ADDR: the sysfs directory of that client, e.g. 0-0060.
i2c_dir() {
	printf '/sys/bus/i2c/devices/%d-%04x' "$1" "$(($2))"
}

# reg_set BUS ADDR REG VALUE / reg_get BUS ADDR REG (prints 0xNN), forced
# past a bound driver.
reg_set() {
	i2cset -f -y "$1" "$2" "$3" "$4"
}

reg_get() {
	i2cget -f -y "$1" "$2" "$3"
}

# check_reg BUS ADDR REG EXPECTED (0xNN)
check_reg() {
	check_eq "register $3 of $2" "$4" "$(reg_get "$1" "$2" "$3")"
}

# SMBus transfer tracing: smbus_trace_on; ...; smbus_trace_count ADDR EVENT
# counts the smbus_read/smbus_write/smbus_result events of a client address.
TRACE=/sys/kernel/tracing
smbus_trace_on() {
	echo 0 > "$TRACE/tracing_on"
	echo > "$TRACE/trace"
	echo 1 > "$TRACE/events/smbus/enable"
	echo 1 > "$TRACE/tracing_on"
}

smbus_trace_off() {
	echo 0 > "$TRACE/tracing_on"
	echo 0 > "$TRACE/events/smbus/enable"
}

smbus_trace_count() {
	_a="$(printf 'a=%03x' "$(($1))")"
	grep " $2: " "$TRACE/trace" | grep -c " $_a " || true
}

# module_loaded NAME: true when NAME (dashes or underscores) is loaded.
module_loaded() {
	_m="$(echo "$1" | tr - _)"
	grep -q "^$_m " /proc/modules
}
