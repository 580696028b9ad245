# LED class devices over two CPLD registers: modes against the register
# bits, clamping, unknown patterns, the automatic LEDs, and unloading.
. /usr/lib/vmtest/lib.sh

L=/sys/class/leds/as4630_54te
modprobe i2c-stub chip_addr=0x60
modprobe i2c-dev
# With its debug messages on: registering an LED reads it, and that read
# logs through the platform device.
modprobe as4630te-leds dyndbg=+p
dmesg | grep -q "accton_as4630_54te_led: Starting as4630_54te_led update" || fail "no debug message of the first read"
module_loaded as4630te-cpld || fail "the CPLD module was not loaded first"
bus="$(stub_bus)"
i2c_new "$bus" as4630_54te_cpld 0x60
[ -d /sys/devices/platform/accton_as4630_54te_led ] || fail "no platform device"

while read -r name max; do
	check_read "$L::$name/max_brightness" "$max\n"
done <<'TABLE'
diag 5
pri 2
poe 2
stk1 1
stk2 1
fan 9
psu1 9
psu2 9
TABLE

# LED, register, before, written, after, read back
while read -r name reg before mode after back; do
	reg_set "$bus" 0x60 "$reg" "$before"
	write_ok "$L::$name/brightness" "$mode"
	check_reg "$bus" 0x60 "$reg" "$after"
	check_read "$L::$name/brightness" "$back\n"
done <<'TABLE'
pri  0x30 0xff 0 0xf3 0
pri  0x30 0x00 1 0x04 1
pri  0x30 0xf3 2 0xfb 2
pri  0x30 0x00 9 0x08 2
diag 0x30 0xff 0 0x1f 0
diag 0x30 0x00 1 0x20 1
diag 0x30 0x1f 5 0x7f 5
diag 0x30 0x0c 2 0x8c 2
diag 0x30 0x40 3 0x40 0
diag 0x30 0xc0 4 0xc0 0
poe  0x31 0xff 0 0xfc 0
poe  0x31 0x00 1 0x01 1
poe  0x31 0xfc 2 0xfe 2
stk1 0x31 0x00 0 0x20 0
stk1 0x31 0xff 1 0xdf 1
stk2 0x31 0x00 0 0x10 0
stk2 0x31 0xff 1 0xef 1
TABLE

# Patterns of several rows: pri 0x0c and diag 0xa0, 0xe0 read 0.
reg_set "$bus" 0x60 0x30 0xac
reg_set "$bus" 0x60 0x31 0x33
sleep 2
check_read "$L::pri/brightness" '0\n'
check_read "$L::diag/brightness" '0\n'
check_read "$L::poe/brightness" '0\n'
check_read "$L::stk1/brightness" '0\n'
check_read "$L::stk2/brightness" '0\n'

smbus_trace_on
for name in fan psu1 psu2; do
	check_read "$L::$name/brightness" '9\n'
	write_ok "$L::$name/brightness" 3
done
smbus_trace_off
check_eq "CPLD transfers of the automatic LEDs" 0 "$(smbus_trace_count 0x60 smbus_read)"

i2c_delete "$bus" 0x60
modprobe -r as4630te-leds
[ ! -e "$L::diag" ] || fail "LED left after unload"
[ ! -e /sys/devices/platform/accton_as4630_54te_led ] || fail "platform device left"
! module_loaded as4630te-cpld || fail "CPLD module left loaded"
modprobe -r i2c-dev
modprobe -r i2c-stub
