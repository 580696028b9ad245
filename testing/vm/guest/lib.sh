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
# past a bound driver. REG and VALUE are shell numbers (i2cset would take a
# bare register number as hexadecimal).
reg_set() {
	i2cset -f -y "$1" "$2" "$(printf '0x%02x' "$(($3))")" "$(printf '0x%02x' "$(($4))")"
}

reg_get() {
	i2cget -f -y "$1" "$2" "$(printf '0x%02x' "$(($3))")"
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

# unload_modules TRIES MODULE...: unloads each loaded MODULE, in order,
# trying TRIES times 0.1 s apart: devices in namespaces that are being torn
# down hold their modules a moment after the last process went, longer
# under emulation. A module without an exit function (vrf) cannot go and is
# left at once; one that stays otherwise is named with its users.
unload_modules() {
	_tries=$1
	shift
	for _m in "$@"; do
		module_loaded "$_m" || continue
		grep "^$_m " /proc/modules | grep -q "\[permanent\]" && continue
		_i=0
		until modprobe -r "$_m" 2>/dev/null; do
			_i=$((_i + 1))
			[ "$_i" -lt "$_tries" ] || {
				echo "module $_m stays in use: $(grep "^$_m " /proc/modules)"
				break
			}
			sleep 0.1
		done
	done
}

# insmod_only NAME: loads module NAME from its file, without the modules
# that modules.dep names for it; the caller loads them first. For a module
# with weak imports that two stand-ins export (as4630pe-poe-mcu): depmod
# names one of them, and modprobe would load that one beside the other.
insmod_only() {
	insmod "$(modinfo -n "$1")"
}

# hex2 VALUE: VALUE (any shell number) as 0xNN, like i2cget prints it.
hex2() {
	printf '0x%02x' "$(($1 & 0xff))"
}

# check_signal_bit FILE BUS ADDR REG BIT ACTIVE_LOW: FILE shows bit BIT of
# the register, inverted when ACTIVE_LOW is 1, and no other bit.
check_signal_bit() {
	reg_set "$2" "$3" "$4" "$((1 << $5))"
	check_read "$1" "$((1 - $6))\n"
	reg_set "$2" "$3" "$4" "$((~(1 << $5) & 0xff))"
	check_read "$1" "$6\n"
}

# check_control_bit FILE BUS ADDR REG BIT ACTIVE_LOW: writing 1 and 0 to
# FILE changes only bit BIT of the register (cleared for 1 when ACTIVE_LOW)
# and FILE reads back what was written.
check_control_bit() {
	_b=$((1 << $5))
	for _case in "0x00 1" "0xff 1" "0x00 0" "0xff 0"; do
		set -- "$1" "$2" "$3" "$4" "$5" "$6" ${_case}
		reg_set "$2" "$3" "$4" "$7"
		write_ok "$1" "$8"
		if [ $(($8 ^ $6)) -eq 1 ]; then
			_want=$(($7 | _b))
		else
			_want=$(($7 & ~_b))
		fi
		check_reg "$2" "$3" "$4" "$(hex2 "$_want")"
		check_read "$1" "$8\n"
	done
}

# eeprom_write BUS ADDR OFFSET TEXT: the bytes of TEXT from OFFSET on, in
# I2C block writes of at most 32 bytes.
eeprom_write() {
	_bus=$1
	_addr=$2
	_off=$(($3))
	_chunk=""
	_n=0
	for _b in $(printf '%s' "$4" | od -An -v -tx1); do
		_chunk="$_chunk 0x$_b"
		_n=$((_n + 1))
		if [ "$_n" -eq 32 ]; then
			i2cset -f -y "$_bus" "$_addr" "$(printf 0x%02x "$_off")" $_chunk i
			_off=$((_off + 32))
			_chunk=""
			_n=0
		fi
	done
	if [ "$_n" -gt 0 ]; then
		i2cset -f -y "$_bus" "$_addr" "$(printf 0x%02x "$_off")" $_chunk i
	fi
}

# i2c_renew BUS DEVICE-ID ADDR: deletes and creates the device again, so
# that its driver starts from a fresh probe (for example without a cached
# snapshot).
i2c_renew() {
	i2c_delete "$1" "$3"
	i2c_new "$1" "$2" "$3"
}

# check_read_error FILE: reading FILE fails (any errno), never shows data.
check_read_error() {
	_got="$(vmtest-io read "$1")"
	case "$_got" in
	'!E'*) ;;
	*) fail "read $1: expected an error, got '$_got'" ;;
	esac
}

# check_bound DIR DRIVER / check_unbound DIR: whether a device has a driver.
check_bound() {
	check_eq "driver of $1" "$2" "$(basename "$(readlink "$1/driver")")"
}

check_unbound() {
	[ ! -e "$1/driver" ] || fail "$1 is bound to $(basename "$(readlink "$1/driver")")"
}

# I2C functionality bits for "modprobe i2c-stub functionality=...": an
# adapter with quick and byte transfers only.
I2C_FUNC_BYTE_ONLY=0x00070000

# check_snapshot_hides PREPARE CHANGE FILE EXPECTED: a driver that reads its
# registers into a snapshot with a lifetime (1.5 s) does not show a change
# made within it. After the last snapshot expired, PREPARE (shell code) sets
# the old register values and reads through the driver, taking a new
# snapshot; CHANGE changes the registers; FILE must still read EXPECTED (as
# in check_read). Under a slow emulator on a busy host the steps between the
# two reads may outlast the lifetime, so a read that shows the change is
# tried again, a few times: a driver without a snapshot shows it every time.
# Whether the change shows after the lifetime is the caller's check, after
# "sleep 2".
check_snapshot_hides() {
	_try=1
	while :; do
		sleep 2
		eval "$1"
		eval "$2"
		_got="$(vmtest-io read "$3")"
		[ "$_got" != "$4" ] || return 0
		[ "$_try" -lt 5 ] ||
			fail "read $3 within the snapshot's lifetime: expected '$4', got '$_got' in $_try tries"
		echo "note: read $3 showed the change ('$_got'): the snapshot may have expired on a slow host; trying again" >&2
		_try=$((_try + 1))
	done
}

# The emulated chips of i2c-fake, by the module's adapter N (0 unless its
# names= listed more) and address: fake_chips N ADDR... adds them;
# fake_reg_set N ADDR REG VALUE; fake_reg N ADDR REG prints 0xNN;
# check_fake_reg N ADDR REG EXPECTED.
FAKE=/sys/kernel/debug/i2c-fake
fake_chips() {
	_n=$1
	shift
	for _a; do echo "add $_n $_a" > $FAKE/chips; done
}
fake_reg_set() {
	echo "$1 $2 $3 $4" > $FAKE/reg
}
fake_reg() {
	echo "$1 $2 $3" > $FAKE/reg
	cat $FAKE/reg
}
check_fake_reg() {
	check_eq "register $3 of chip $2" "$4" "$(fake_reg "$1" "$2" "$3")"
}

# fake_chip_fails ADDR: every transfer to i2c-fake's chip ADDR on its
# adapter 0 fails with EIO, until fake_chip_answers ADDR.
fake_chip_fails() {
	echo "0 $1 5 -1" > $FAKE/fail
}
fake_chip_answers() {
	echo "0 $1 0 0" > $FAKE/fail
}

# check_led_modes PREFIX "LED=MODE ...": what the brightness of each LED
# class device PREFIX::LED reads.
check_led_modes() {
	for _lm in $2; do
		check_read "$1::${_lm%=*}/brightness" "${_lm#*=}\n"
	done
}
