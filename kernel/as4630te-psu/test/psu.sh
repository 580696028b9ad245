# Supply status from the CPLD, model and serial from the EEPROM with the
# serial's place chosen by the model, failures, and loading after the CPLD
# module.
. /usr/lib/vmtest/lib.sh

modprobe i2c-stub chip_addr=0x60,0x50,0x51
modprobe i2c-dev
modprobe as4630te-psu
module_loaded as4630te-cpld || fail "the CPLD module was not loaded first"
bus="$(stub_bus)"
i2c_new "$bus" as4630_54te_cpld 0x60
i2c_new "$bus" as4630_54te_psu1 0x50
i2c_new "$bus" as4630_54te_psu2 0x51
p1="$(i2c_dir "$bus" 0x50)"
p2="$(i2c_dir "$bus" 0x51)"
# The supply attributes of this board: no airflow attribute.
check_eq "attributes" "psu_model_name psu_power_good psu_present psu_serial_number" "$(cd "$p1" && echo psu_*)"
fresh() {
	i2c_renew "$bus" as4630_54te_psu1 0x50
	i2c_renew "$bus" as4630_54te_psu2 0x51
}
for a in 0x50 0x51; do
	eeprom_write "$bus" $a 0x20 "YM-1921AxXYZW"
	eeprom_write "$bus" $a 0x2e "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
done

# PSU 1 present bit 5 (active low), power good bit 6; PSU 2 bits 1 and 2.
# Only powered supplies are read.
while read -r status pres1 good1 pres2 good2 model1 model2; do
	fresh
	reg_set "$bus" 0x60 0x22 "$status"
	check_read "$p1/psu_present" "$pres1\n"
	check_read "$p1/psu_power_good" "$good1\n"
	check_read "$p2/psu_present" "$pres2\n"
	check_read "$p2/psu_power_good" "$good2\n"
	[ "$model1" = - ] && model1=""
	[ "$model2" = - ] && model2=""
	check_read "$p1/psu_model_name" "$model1\n"
	check_read "$p2/psu_model_name" "$model2\n"
done <<'TABLE'
0x22 0 0 0 0 - -
0x00 1 0 1 0 - -
0x44 1 1 1 1 YM-1921A-XYZW YM-1921A-XYZW
0x60 0 1 1 0 YM-1921A-XYZW -
0x06 1 0 0 1 - YM-1921A-XYZW
TABLE

reg_set "$bus" 0x60 0x22 0x44
# EEPROM model (0x20), shown model, serial (at 0x2e for two models)
while read -r eeprom model serial; do
	fresh
	eeprom_write "$bus" 0x50 0x20 "$eeprom"
	check_read "$p1/psu_model_name" "$model\n"
	check_read "$p1/psu_serial_number" "$serial\n"
done <<'TABLE'
YM-1151DxA03R YM-1151D-A03R ABCDEFGHIJKLMNOPQR
YM-1151F-A01R YM-1151F-A01R ABCDEFGHIJKLMNOPQR
YM-1151FxA02R YM-1151F-A02R HIJKLMNOPQRSTUVWXY
YM-1921AxXYZW YM-1921A-XYZW HIJKLMNOPQRSTUVWXY
TABLE

# An EEPROM that does not answer: present and powered, texts an error.
i2c_new "$bus" as4630_54te_psu1 0x57
dead="$(i2c_dir "$bus" 0x57)"
smbus_trace_on
check_read "$dead/psu_present" '1\n'
smbus_trace_off
check_eq "EEPROM attempts" 10 "$(smbus_trace_count 0x57 smbus_read)"
check_read "$dead/psu_power_good" '1\n'
check_read_error "$dead/psu_model_name"
check_read_error "$dead/psu_serial_number"
i2c_delete "$bus" 0x57

# No CPLD: an error, never "present".
i2c_delete "$bus" 0x60
fresh
check_read "$p1/psu_present" '!EIO'
check_read "$p2/psu_power_good" '!EIO'
check_read "$p1/psu_model_name" '!EIO'

i2c_delete "$bus" 0x51
i2c_delete "$bus" 0x50
modprobe -r as4630te-psu
! module_loaded as4630te-cpld || fail "CPLD module left loaded"
modprobe -r i2c-dev
modprobe -r i2c-stub
