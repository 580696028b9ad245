# Fan values from the register snapshot, its lifetime, duty and watchdog
# writes, refusals, a controller that does not answer, and unloading.
. /usr/lib/vmtest/lib.sh

hwmon_before="$(ls /sys/class/hwmon | wc -l)"
modprobe i2c-stub chip_addr=0x66
modprobe i2c-dev
modprobe as7726-fan
bus="$(stub_bus)"
i2c_new "$bus" as7726_32x_fan 0x66
f="$(i2c_dir "$bus" 0x66)"
check_eq "hwmon name" as7726_32x_fan "$(cat "$f"/hwmon/hwmon*/name)"

reg_set "$bus" 0x66 0x0f 0xea	# fans 1, 3 and 5 in
reg_set "$bus" 0x66 0x10 0x05	# fans 1 and 3 the other way
reg_set "$bus" 0x66 0x11 0xf9	# duty code 9 under unrelated high bits
n=1
for front_rear in "100 99" "0 50" "50 0" "255 255" "1 1" "0 0"; do
	set -- $front_rear
	reg_set "$bus" 0x66 $((0x11 + n)) "$1"
	reg_set "$bus" 0x66 $((0x21 + n)) "$2"
	n=$((n + 1))
done
reg_set "$bus" 0x66 0x31 200
reg_set "$bus" 0x66 0x32 7
reg_set "$bus" 0x66 0x33 1

# fan, present, direction, front rpm, rear rpm, fault
while read -r n present dir front rear fault; do
	check_read "$f/fan${n}_present" "$present\n"
	check_read "$f/fan${n}_direction" "$dir\n"
	check_read "$f/fan${n}_front_speed_rpm" "$front\n"
	check_read "$f/fan${n}_rear_speed_rpm" "$rear\n"
	check_read "$f/fan${n}_fault" "$fault\n"
done <<'TABLE'
1 1 1 10000 9900 0
2 0 0 0 5000 1
3 1 1 5000 0 1
4 0 0 25500 25500 0
5 1 0 100 100 0
6 0 0 0 0 1
TABLE
check_read "$f/fan_duty_cycle_percentage" '63\n'
check_read "$f/fan_wdt_timer" '200\n'
check_read "$f/fan_wdt_max_pwm" '7\n'
check_read "$f/fan_wdt_status" '1\n'
[ ! -e "$f/fan7_present" ] || fail "fan 7 exists"

# The snapshot hides register changes for its lifetime, not longer.
check_snapshot_hides \
	'reg_set "$bus" 0x66 0x12 100; check_read "$f/fan1_front_speed_rpm" "10000\n"' \
	'reg_set "$bus" 0x66 0x12 3' "$f/fan1_front_speed_rpm" '10000\n'
sleep 2
check_read "$f/fan1_front_speed_rpm" '300\n'

# Duty: the watchdog is switched off first, code = pct * 100 / 625 - 1;
# the next read shows it at once.
while read -r pct code back; do
	reg_set "$bus" 0x66 0x33 1
	write_ok "$f/fan_duty_cycle_percentage" "$pct"
	check_reg "$bus" 0x66 0x33 0x00
	check_reg "$bus" 0x66 0x11 "$code"
	check_read "$f/fan_duty_cycle_percentage" "$back\n"
	check_read "$f/fan_wdt_status" '0\n'
done <<'TABLE'
63 0x09 63
38 0x05 38
100 0x0f 100
7 0x00 7
0 0xff 100
TABLE

# Refusals leave every register alone.
reg_set "$bus" 0x66 0x33 1
reg_set "$bus" 0x66 0x11 0x04
for attr_value in "fan_duty_cycle_percentage 101" "fan_duty_cycle_percentage -1" \
	"fan_wdt_timer 256" "fan_wdt_timer -1" "fan_wdt_max_pwm 16" \
	"fan_wdt_status 2" "fan_wdt_status -1"; do
	set -- $attr_value
	check_write "$f/$1" "$2" '!EINVAL'
done
check_write "$f/fan_duty_cycle_percentage" fast '!EINVAL'
check_reg "$bus" 0x66 0x33 0x01
check_reg "$bus" 0x66 0x11 0x04
check_reg "$bus" 0x66 0x31 0xc8
check_reg "$bus" 0x66 0x32 0x07

# Watchdog writes reach their registers and show at once.
write_ok "$f/fan_wdt_timer" 255
check_reg "$bus" 0x66 0x31 0xff
check_read "$f/fan_wdt_timer" '255\n'
write_ok "$f/fan_wdt_max_pwm" 15
check_reg "$bus" 0x66 0x32 0x0f
check_read "$f/fan_wdt_max_pwm" '15\n'
write_ok "$f/fan_wdt_status" 0
check_reg "$bus" 0x66 0x33 0x00
check_read "$f/fan_wdt_status" '0\n'

# A controller that does not answer: one attempt, an error (never a value),
# and the next read tries again.
i2c_new "$bus" as7726_32x_fan 0x67
dead="$(i2c_dir "$bus" 0x67)"
smbus_trace_on
check_read "$dead/fan1_present" '!EIO'
check_read "$dead/fan1_present" '!EIO'
got="$(vmtest-io write "$dead/fan_duty_cycle_percentage" 50)"
smbus_trace_off
case "$got" in '!E'*) ;; *) fail "duty write to a dead controller gave '$got'" ;; esac
check_eq "read attempts" 2 "$(smbus_trace_count 0x67 smbus_read)"
check_eq "write attempts" 1 "$(smbus_trace_count 0x67 smbus_write)"

i2c_delete "$bus" 0x67
i2c_delete "$bus" 0x66
modprobe -r as7726-fan
check_eq "hwmon devices after unload" "$hwmon_before" "$(ls /sys/class/hwmon | wc -l)"
modprobe -r i2c-dev
modprobe -r i2c-stub
