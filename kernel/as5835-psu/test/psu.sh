# Supply status from the CPLD, model, serial and airflow from the EEPROM,
# the snapshot lifetime, failures, and loading after the CPLD module.
. /usr/lib/vmtest/lib.sh

modprobe i2c-stub chip_addr=0x60,0x50,0x53
modprobe i2c-dev
modprobe as5835-psu
module_loaded as5835-cpld || fail "the CPLD module was not loaded first"
bus="$(stub_bus)"
i2c_new "$bus" as5835_54x_cpld1 0x60
i2c_new "$bus" as5835_54x_psu1 0x50
i2c_new "$bus" as5835_54x_psu2 0x53
p1="$(i2c_dir "$bus" 0x50)"
p2="$(i2c_dir "$bus" 0x53)"
# The supply attributes of this board, airflow included.
check_eq "attributes" "psu_fan_dir psu_model_name psu_power_good psu_present psu_serial_number" "$(cd "$p1" && echo psu_*)"
fresh() {
	i2c_renew "$bus" as5835_54x_psu1 0x50
	i2c_renew "$bus" as5835_54x_psu2 0x53
}
eeprom_write "$bus" 0x50 0x20 "YM-1401AxBR"
eeprom_write "$bus" 0x53 0x20 "YM-1401AxCR"

# PSU 1 present bit 0 (active low), power good bit 1; PSU 2 bits 4 and 5.
# Absent supplies read no EEPROM; present ones do, powered or not.
while read -r status pres1 good1 pres2 good2 reads1 reads2; do
	fresh
	reg_set "$bus" 0x60 0x02 "$status"
	smbus_trace_on
	check_read "$p1/psu_present" "$pres1\n"
	check_read "$p1/psu_power_good" "$good1\n"
	check_read "$p2/psu_present" "$pres2\n"
	check_read "$p2/psu_power_good" "$good2\n"
	smbus_trace_off
	[ "$(smbus_trace_count 0x50 smbus_read)" -gt 0 ] && r1=1 || r1=0
	[ "$(smbus_trace_count 0x53 smbus_read)" -gt 0 ] && r2=1 || r2=0
	check_eq "EEPROM of PSU 1 read" "$reads1" "$r1"
	check_eq "EEPROM of PSU 2 read" "$reads2" "$r2"
done <<'TABLE'
0x11 0 0 0 0 0 0
0x00 1 0 1 0 1 1
0x22 1 1 1 1 1 1
0x31 0 0 0 1 0 0
0x02 1 1 1 0 1 1
TABLE

reg_set "$bus" 0x60 0x02 0x22
# EEPROM model (0x20-0x2b), shown model, airflow
while read -r eeprom model dir; do
	fresh
	eeprom_write "$bus" 0x50 0x20 "$eeprom"
	eeprom_write "$bus" 0x50 0x35 "SN0123456789ABCDEFGH"
	check_read "$p1/psu_model_name" "$model\n"
	check_read "$p1/psu_serial_number" 'SN0123456789ABCDEF\n'
	[ "$dir" = - ] && dir=""
	check_read "$p1/psu_fan_dir" "$dir\n"
done <<'TABLE'
YM-1401AxBR. YM-1401ABR. F2B
YM-1401A-CR. YM-1401ACR. B2F
YM-2401ABCDE YM-2401ACDE -
YM-1401AxBQ. YM-1401ABQ. -
TABLE
i2c_renew "$bus" as5835_54x_psu2 0x53
check_read "$p2/psu_fan_dir" 'B2F\n'

# The snapshot hides changes for its lifetime, not longer.
check_snapshot_hides \
	'eeprom_write "$bus" 0x50 0x20 "YM-1401AxBQ."; check_read "$p1/psu_fan_dir" "\n"' \
	'eeprom_write "$bus" 0x50 0x20 "YM-1401AxBR."' "$p1/psu_fan_dir" '\n'
sleep 2
check_read "$p1/psu_fan_dir" 'F2B\n'

# An EEPROM that does not answer: texts are an error, the status reads.
i2c_new "$bus" as5835_54x_psu1 0x57
dead="$(i2c_dir "$bus" 0x57)"
smbus_trace_on
check_read "$dead/psu_model_name" '!EIO'
smbus_trace_off
check_eq "EEPROM attempts" 5 "$(smbus_trace_count 0x57 smbus_read)"
check_read "$dead/psu_fan_dir" '!EIO'
check_read "$dead/psu_present" '1\n'
i2c_delete "$bus" 0x57

# No CPLD: an error, never "absent".
i2c_delete "$bus" 0x60
fresh
check_read "$p1/psu_present" '!EIO'
check_read "$p2/psu_serial_number" '!EIO'

i2c_delete "$bus" 0x53
i2c_delete "$bus" 0x50
modprobe -r as5835-psu
! module_loaded as5835-cpld || fail "CPLD module left loaded"
modprobe -r i2c-dev
modprobe -r i2c-stub
