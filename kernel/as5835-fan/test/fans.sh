# Fan values from the register snapshot, its lifetime, duty writes,
# refusals, the version, a controller that does not answer, and unloading.
. /usr/lib/vmtest/lib.sh

hwmon_before="$(ls /sys/class/hwmon | wc -l)"
modprobe i2c-stub chip_addr=0x63
modprobe i2c-dev
modprobe as5835-fan
bus="$(stub_bus)"
i2c_new "$bus" as5835_54x_fan 0x63
f="$(i2c_dir "$bus" 0x63)"
check_eq "hwmon name" as5835_54x_fan "$(cat "$f"/hwmon/hwmon*/name)"

reg_set "$bus" 0x63 0x01 0x21
reg_set "$bus" 0x63 0x02 0xf5	# fans 2 and 4 in
reg_set "$bus" 0x63 0x03 0x03	# fans 1 and 2 the other way
reg_set "$bus" 0x63 0x04 0x01	# fan 1 fault
reg_set "$bus" 0x63 0x05 0x10	# fan 5 fault
reg_set "$bus" 0x63 0x06 0xe7	# duty code 7 under unrelated high bits
n=1
for front_rear in "100 99" "0 50" "143 1" "255 255" "10 0"; do
	set -- $front_rear
	reg_set "$bus" 0x63 $((0x06 + n)) "$1"
	reg_set "$bus" 0x63 $((0x0b + n)) "$2"
	n=$((n + 1))
done

# fan, present, direction, fault, front rpm, rear rpm
while read -r n present dir fault front rear; do
	check_read "$f/fan${n}_present" "$present\n"
	check_read "$f/fan${n}_direction" "$dir\n"
	check_read "$f/fan${n}_fault" "$fault\n"
	check_read "$f/fan1${n}_fault" "$fault\n"
	check_read "$f/fan${n}_front_speed_rpm" "$front\n"
	check_read "$f/fan${n}_input" "$front\n"
	check_read "$f/fan${n}_rear_speed_rpm" "$rear\n"
	check_read "$f/fan1${n}_input" "$rear\n"
done <<'TABLE'
1 0 1 1 15000 14850
2 1 1 0 0 7500
3 0 0 0 21450 150
4 1 0 0 38250 38250
5 0 0 1 1500 0
TABLE
check_read "$f/fan_duty_cycle_percentage" '35\n'
check_read "$f/fan_max_speed_rpm" '21500\n'
check_read "$f/version" '33\n'
[ ! -e "$f/fan6_present" ] || fail "fan 6 exists"

# The snapshot hides register changes for its lifetime, not longer.
check_snapshot_hides \
	'reg_set "$bus" 0x63 0x07 100; check_read "$f/fan1_front_speed_rpm" "15000\n"' \
	'reg_set "$bus" 0x63 0x07 2' "$f/fan1_front_speed_rpm" '15000\n'
sleep 2
check_read "$f/fan1_front_speed_rpm" '300\n'

while read -r pct code back; do
	write_ok "$f/fan_duty_cycle_percentage" "$pct"
	check_reg "$bus" 0x63 0x06 "$code"
	check_read "$f/fan_duty_cycle_percentage" "$back\n"
done <<'TABLE'
38 0x07 35
40 0x08 40
65 0x0d 65
80 0x10 80
100 0x14 100
0 0x00 0
TABLE
reg_set "$bus" 0x63 0x06 0x09
for v in 101 -1 "" x; do
	[ -z "$v" ] && continue
	check_write "$f/fan_duty_cycle_percentage" "$v" '!EINVAL'
done
check_reg "$bus" 0x63 0x06 0x09

# A controller that does not answer: an error, never a value.
i2c_new "$bus" as5835_54x_fan 0x64
dead="$(i2c_dir "$bus" 0x64)"
smbus_trace_on
check_read "$dead/fan_max_speed_rpm" '!EIO'
check_read "$dead/fan1_present" '!EIO'
got="$(vmtest-io read "$dead/version")"
w="$(vmtest-io write "$dead/fan_duty_cycle_percentage" 50)"
smbus_trace_off
case "$got" in '!E'*) ;; *) fail "version of a dead controller gave '$got'" ;; esac
case "$w" in '!E'*) ;; *) fail "duty write to a dead controller gave '$w'" ;; esac
check_eq "read attempts" 3 "$(smbus_trace_count 0x64 smbus_read)"

i2c_delete "$bus" 0x64
i2c_delete "$bus" 0x63
modprobe -r as5835-fan
check_eq "hwmon devices after unload" "$hwmon_before" "$(ls /sys/class/hwmon | wc -l)"
modprobe -r i2c-dev
modprobe -r i2c-stub
