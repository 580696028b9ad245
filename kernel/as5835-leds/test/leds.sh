# LED class devices: modes against the CPLD register bits, the rows that
# share a mode, unknown patterns, the automatic LEDs, and unloading.
. /usr/lib/vmtest/lib.sh

L=/sys/class/leds/as5835_54x_led
modprobe i2c-stub chip_addr=0x60
modprobe i2c-dev
# With its debug messages on: registering an LED reads it, and that read
# logs through the platform device.
modprobe as5835-leds dyndbg=+p
dmesg | grep -q "as5835_54x_led: Starting accton_as5835_54x_led update" || fail "no debug message of the first read"
module_loaded as5835-cpld || fail "the CPLD module was not loaded first"
bus="$(stub_bus)"
i2c_new "$bus" as5835_54x_cpld1 0x60
[ -d /sys/devices/platform/as5835_54x_led ] || fail "no platform device"

while read -r name max; do
	check_read "$L::$name/max_brightness" "$max\n"
done <<'TABLE'
diag 3
loc 4
fan 9
psu1 9
psu2 9
TABLE

# LED, register before, written, register after, read back
while read -r name before mode after back; do
	reg_set "$bus" 0x60 0x0a "$before"
	write_ok "$L::$name/brightness" "$mode"
	check_reg "$bus" 0x60 0x0a "$after"
	check_read "$L::$name/brightness" "$back\n"
done <<'TABLE'
loc  0xff 0 0xdf 0
loc  0x00 4 0x20 4
loc  0xff 3 0xcf 3
loc  0x81 7 0xa1 4
loc  0x10 2 0x10 0
diag 0x00 0 0x0c 0
diag 0xf3 1 0xfb 1
diag 0xff 3 0xf3 3
diag 0x04 2 0x04 3
TABLE

# Patterns: diag 0x04 and 0x00 both read 3; loc with both bits set matches
# no row and reads 10.
reg_set "$bus" 0x60 0x0a 0x34
sleep 2
check_read "$L::loc/brightness" '10\n'
check_read "$L::diag/brightness" '3\n'

for name in fan psu1 psu2; do
	check_read "$L::$name/brightness" '9\n'
	write_ok "$L::$name/brightness" 1
done
check_reg "$bus" 0x60 0x0a 0x34

i2c_delete "$bus" 0x60
modprobe -r as5835-leds
[ ! -e "$L::diag" ] || fail "LED left after unload"
[ ! -e /sys/devices/platform/as5835_54x_led ] || fail "platform device left"
! module_loaded as5835-cpld || fail "CPLD module left loaded"
modprobe -r i2c-dev
modprobe -r i2c-stub
