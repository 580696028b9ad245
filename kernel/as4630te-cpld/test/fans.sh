# Fan attributes of the CPLD: values from the register snapshot, its
# lifetime, duty writes to both duty registers, refusals, and a CPLD that
# does not answer.
. /usr/lib/vmtest/lib.sh

modprobe i2c-stub chip_addr=0x60
modprobe i2c-dev
modprobe as4630te-cpld
bus="$(stub_bus)"
i2c_new "$bus" as4630_54te_cpld 0x60
c="$(i2c_dir "$bus" 0x60)"

reg_set "$bus" 0x60 0x87 0x52	# fans 1 and 3 present, 2 absent; directions 1, 0, 1
reg_set "$bus" 0x60 0x1a 0xe8	# duty code 8 under unrelated high bits
reg_set "$bus" 0x60 0x88 100
reg_set "$bus" 0x60 0x89 0
reg_set "$bus" 0x60 0x8a 255
check_read "$c/fan_present_1" '1\n'
check_read "$c/fan_present_2" '0\n'
check_read "$c/fan_present_3" '1\n'
check_read "$c/fan_direction_1" '1\n'
check_read "$c/fan_direction_2" '0\n'
check_read "$c/fan_direction_3" '1\n'
check_read "$c/fan_speed_rpm_1" '11400\n'
check_read "$c/fan_speed_rpm_2" '0\n'
check_read "$c/fan_speed_rpm_3" '29070\n'
check_read "$c/fan_fault_1" '0\n'
check_read "$c/fan_fault_2" '1\n'
check_read "$c/fan_fault_3" '0\n'
check_read "$c/fan_duty_cycle_percentage" '50\n'

# Within the snapshot's lifetime a changed register is not seen; after it,
# it is.
check_snapshot_hides \
	'reg_set "$bus" 0x60 0x88 100; check_read "$c/fan_speed_rpm_1" "11400\n"' \
	'reg_set "$bus" 0x60 0x88 1' "$c/fan_speed_rpm_1" '11400\n'
sleep 2
check_read "$c/fan_speed_rpm_1" '114\n'

# Duty writes: code = percentage * 100 / 625 into 0x1a and 0x1b; the next
# read sees it at once.
while read -r pct code back; do
	write_ok "$c/fan_duty_cycle_percentage" "$pct"
	check_reg "$bus" 0x60 0x1a "$code"
	check_reg "$bus" 0x60 0x1b "$code"
	check_read "$c/fan_duty_cycle_percentage" "$back\n"
done <<'TABLE'
88 0x0e 87
50 0x08 50
100 0x10 100
0 0x00 0
6 0x00 0
7 0x01 6
TABLE
reg_set "$bus" 0x60 0x1a 0x05
for v in 101 -1 1000000000000 abc 5x; do
	vmtest-io write "$c/fan_duty_cycle_percentage" "$v" | grep -q '^!E' ||
		fail "duty '$v' accepted"
done
check_write "$c/fan_duty_cycle_percentage" 101 '!EINVAL'
check_write "$c/fan_duty_cycle_percentage" -1 '!EINVAL'
check_reg "$bus" 0x60 0x1a 0x05

# A CPLD that does not answer: ten attempts per register, then -EIO.
i2c_new "$bus" as4630_54te_cpld 0x70
dead="$(i2c_dir "$bus" 0x70)"
smbus_trace_on
check_read "$dead/fan_present_1" '!EIO'
check_read "$dead/fan_duty_cycle_percentage" '!EIO'
smbus_trace_off
check_eq "snapshot read attempts" 20 "$(smbus_trace_count 0x70 smbus_read)"
smbus_trace_on
got="$(vmtest-io write "$dead/fan_duty_cycle_percentage" 50)"
smbus_trace_off
case "$got" in '!E'*) ;; *) fail "duty write to a dead CPLD gave '$got'" ;; esac
check_eq "duty write attempts" 10 "$(smbus_trace_count 0x70 smbus_write)"

i2c_delete "$bus" 0x70
i2c_delete "$bus" 0x60
modprobe -r as4630te-cpld
modprobe -r i2c-dev
modprobe -r i2c-stub
