# LED class devices: modes against the CPLD register bits, clamping, the
# automatic LEDs, the snapshot lifetime, a missing CPLD, and unloading.
. /usr/lib/vmtest/lib.sh

L=/sys/class/leds/accton_as7726_32x_led
modprobe i2c-stub chip_addr=0x60
modprobe i2c-dev
modprobe as7726-cpld
bus="$(stub_bus)"
i2c_new "$bus" as7726_32x_cpld1 0x60
reg_set "$bus" 0x60 0x41 0x80
# With its debug messages on: registering an LED reads it, and that read
# logs through the platform device.
modprobe as7726-leds dyndbg=+p
dmesg | grep -q "accton_as7726_32x_led: Starting accton_as7726_32x_led update" || fail "no debug message of the first read"
[ -d /sys/devices/platform/accton_as7726_32x_led ] || fail "no platform device"

# name, max_brightness
while read -r name max; do
	check_read "$L::$name/max_brightness" "$max\n"
	grep -q '\[none\]' "$L::$name/trigger" || fail "$name has a trigger"
done <<'TABLE'
diag 3
loc 4
fan 9
psu1 9
psu2 9
TABLE

# LED, register before, written, register after, read back
while read -r name before mode after back; do
	reg_set "$bus" 0x60 0x41 "$before"
	write_ok "$L::$name/brightness" "$mode"
	check_reg "$bus" 0x60 0x41 "$after"
	check_read "$L::$name/brightness" "$back\n"
done <<'TABLE'
loc  0xff 4 0x7f 4
loc  0x00 0 0x80 0
loc  0x5a 4 0x5a 4
diag 0x7c 0 0x7f 0
diag 0x7c 1 0x7e 1
diag 0xff 3 0xfd 3
diag 0xfe 7 0xfd 3
diag 0x80 2 0x80 0
TABLE

# A mode without a row rewrites the register unchanged.
reg_set "$bus" 0x60 0x41 0xa6
smbus_trace_on
write_ok "$L::diag/brightness" 2
smbus_trace_off
check_eq "register writes" 1 "$(smbus_trace_count 0x60 smbus_write)"
check_reg "$bus" 0x60 0x41 0xa6

# The automatic LEDs read 9 and touch nothing.
smbus_trace_on
for name in fan psu1 psu2; do
	check_read "$L::$name/brightness" '9\n'
	write_ok "$L::$name/brightness" 0
	check_read "$L::$name/brightness" '9\n'
done
smbus_trace_off
check_eq "CPLD transfers of the automatic LEDs" 0 "$(smbus_trace_count 0x60 smbus_read)"

# Reads come from a snapshot for its lifetime.
check_snapshot_hides \
	'reg_set "$bus" 0x60 0x41 0x80; write_ok "$L::loc/brightness" 0; check_read "$L::loc/brightness" "0\n"' \
	'reg_set "$bus" 0x60 0x41 0x00' "$L::loc/brightness" '0\n'
sleep 2
check_read "$L::loc/brightness" '4\n'

# Without the CPLD a set writes nothing.
i2c_delete "$bus" 0x60
write_ok "$L::loc/brightness" 0
reg_get "$bus" 0x60 0x41 >/dev/null
check_reg "$bus" 0x60 0x41 0x00

modprobe -r as7726-leds
[ ! -e "$L::diag" ] || fail "LED left after unload"
[ ! -e /sys/devices/platform/accton_as7726_32x_led ] || fail "platform device left"
modprobe -r as7726-cpld
modprobe -r i2c-dev
modprobe -r i2c-stub
