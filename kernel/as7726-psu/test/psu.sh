# Supply status from the CPLD, model and serial texts from the EEPROM, the
# snapshot lifetime, failures, and loading after the CPLD module.
. /usr/lib/vmtest/lib.sh

modprobe i2c-stub chip_addr=0x60,0x53,0x50
modprobe i2c-dev
modprobe as7726-psu
module_loaded as7726-cpld || fail "the CPLD module was not loaded first"
! rmmod as7726_cpld 2>/dev/null || fail "CPLD module unloaded under its user"
bus="$(stub_bus)"
i2c_new "$bus" as7726_32x_cpld1 0x60
i2c_new "$bus" as7726_32x_psu1 0x53
i2c_new "$bus" as7726_32x_psu2 0x50
p1="$(i2c_dir "$bus" 0x53)"
p2="$(i2c_dir "$bus" 0x50)"
# The supply attributes of this board: no airflow attribute.
check_eq "attributes" "psu_model_name psu_power_good psu_present psu_serial_number" "$(cd "$p1" && echo psu_*)"
check_eq "hwmon name" as7726_32x_psu1 "$(cat "$p1"/hwmon/hwmon*/name)"
fresh() {
	i2c_renew "$bus" as7726_32x_psu1 0x53
	i2c_renew "$bus" as7726_32x_psu2 0x50
}

# Status bits: PSU 1 present bit 1 (active low), power good bit 3; PSU 2
# bits 0 and 2. Absent and unpowered supplies read no EEPROM.
while read -r status pres1 good1 pres2 good2; do
	fresh
	reg_set "$bus" 0x60 0x02 "$status"
	smbus_trace_on
	check_read "$p1/psu_present" "$pres1\n"
	check_read "$p1/psu_power_good" "$good1\n"
	check_read "$p2/psu_present" "$pres2\n"
	check_read "$p2/psu_power_good" "$good2\n"
	check_read "$p1/psu_model_name" '\n'
	check_read "$p2/psu_serial_number" '\n'
	smbus_trace_off
	check_eq "EEPROM reads" 0 "$(($(smbus_trace_count 0x53 smbus_read) + $(smbus_trace_count 0x50 smbus_read)))"
done <<'TABLE'
0x03 0 0 0 0
0x00 1 0 1 0
0x01 1 0 0 0
0x02 0 0 1 0
0xf3 0 0 0 0
TABLE

# Powered supplies: each model of the table.
reg_set "$bus" 0x60 0x02 0x0c
while read -r offset eeprom model serial; do
	fresh
	eeprom_write "$bus" 0x53 0x00 "................................................................"
	eeprom_write "$bus" 0x53 "$offset" "$eeprom"
	eeprom_write "$bus" 0x53 0x2e "SERIALNUMBER0123"
	eeprom_write "$bus" 0x53 0x4f "45"
	check_read "$p1/psu_present" '1\n'
	check_read "$p1/psu_power_good" '1\n'
	check_read "$p1/psu_model_name" "$model\n"
	[ "$serial" = - ] && serial=""
	check_read "$p1/psu_serial_number" "$serial\n"
done <<'TABLE'
0x20 YM-2651Y YM-2651Y -
0x20 YM-2651V YM-2651V -
0x00 PSU-12V-750 PSU-12V-750 -
0x20 FSF019ABCDEFG FSF019-DEFG SERIALNUMBER012345
0x20 FSF045xyzWXYZ FSF045-WXYZ SERIALNUMBER012345
TABLE

# An AcBel unit replaced by a YM-2651Y: the serial is gone at the next
# refresh, not before.
check_snapshot_hides \
	'fresh; eeprom_write "$bus" 0x53 0x20 "FSF019ABCDEFG"; check_read "$p1/psu_serial_number" "SERIALNUMBER012345\n"' \
	'eeprom_write "$bus" 0x53 0x20 "YM-2651Y....."' "$p1/psu_model_name" 'FSF019-DEFG\n'
sleep 2
check_read "$p1/psu_model_name" 'YM-2651Y\n'
check_read "$p1/psu_serial_number" '\n'

# The status is cached for the snapshot's lifetime too.
check_snapshot_hides \
	'reg_set "$bus" 0x60 0x02 0x0c; check_read "$p1/psu_present" "1\n"' \
	'reg_set "$bus" 0x60 0x02 0x0e' "$p1/psu_present" '1\n'
sleep 2
check_read "$p1/psu_present" '0\n'
reg_set "$bus" 0x60 0x02 0x0c

# A model outside the table: the supply is there and powered, but its
# texts are an error.
fresh
eeprom_write "$bus" 0x53 0x00 "UNKNOWN-MODEL-NAME-AND-MORE-TEXT"
eeprom_write "$bus" 0x53 0x20 "UNKNOWN-MODEL-NAME-AND-MORE-TEXT"
check_read "$p1/psu_present" '1\n'
check_read "$p1/psu_power_good" '1\n'
check_read "$p1/psu_model_name" '!EIO'
check_read "$p1/psu_serial_number" '!EIO'

# An EEPROM that does not answer: five attempts, then the texts are an
# error while the status still reads.
i2c_new "$bus" as7726_32x_psu1 0x57
dead="$(i2c_dir "$bus" 0x57)"
smbus_trace_on
check_read "$dead/psu_model_name" '!EIO'
smbus_trace_off
check_eq "EEPROM attempts" 5 "$(smbus_trace_count 0x57 smbus_read)"
check_read "$dead/psu_present" '1\n'
i2c_delete "$bus" 0x57

# No CPLD: the status is an error, never "absent".
i2c_delete "$bus" 0x60
fresh
check_read "$p1/psu_present" '!EIO'
check_read "$p2/psu_power_good" '!EIO'
check_read "$p1/psu_model_name" '!EIO'

i2c_delete "$bus" 0x50
i2c_delete "$bus" 0x53
modprobe -r as7726-psu
! module_loaded as7726-cpld || fail "CPLD module left loaded"
modprobe -r i2c-dev
modprobe -r i2c-stub
