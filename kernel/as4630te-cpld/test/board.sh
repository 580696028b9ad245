# The whole AS4630-54TE set as the board's start-up creates it: modules load
# in dependency order, every device binds and answers, unloading in reverse
# leaves nothing behind; an adapter without the needed transfers makes every
# probe fail cleanly.
. /usr/lib/vmtest/lib.sh

# modprobe orders the CPLD module before its users.
for m in as4630te-psu as4630te-leds; do
	deps="$(modprobe --show-depends $m | awk '{ print $2 }' | sed 's|.*/||' | tr '\n' ' ')"
	check_eq "load order for $m" "as4630te-cpld.ko $m.ko " "$deps"
done
# Creating a device names its module through the "i2c:<id>" alias.
while read -r id module; do
	check_eq "module of i2c:$id" "$module" "$(modprobe -R "i2c:$id")"
done <<'TABLE'
as4630_54te_cpld as4630te_cpld
as4630_54te_psu1 as4630te_psu
as4630_54te_psu2 as4630te_psu
TABLE

before="$(cat /proc/modules | cut -d' ' -f1 | sort)"
hwmon_before="$(ls /sys/class/hwmon | wc -l)"
leds_before="$(ls /sys/class/leds | wc -l)"

modprobe i2c-stub chip_addr=0x60,0x50,0x51
modprobe as4630te-cpld
modprobe as4630te-psu
modprobe as4630te-leds
bus="$(stub_bus)"
while read -r id addr driver; do
	i2c_new "$bus" "$id" "$addr"
	check_bound "$(i2c_dir "$bus" "$addr")" "$driver"
done <<'TABLE'
as4630_54te_cpld 0x60 as4630_54te_cpld
as4630_54te_psu1 0x50 as4630_54te_psu
as4630_54te_psu2 0x51 as4630_54te_psu
TABLE
check_read "$(i2c_dir "$bus" 0x60)/module_present_all" '3f\n'
check_read "$(i2c_dir "$bus" 0x60)/fan_present_1" '1\n'
check_read "$(i2c_dir "$bus" 0x50)/psu_present" '1\n'
check_read /sys/class/leds/as4630_54te::diag/brightness '0\n'

modprobe -r as4630te-leds
modprobe -r as4630te-psu
modprobe -r as4630te-cpld
for a in 0x60 0x50 0x51; do
	check_unbound "$(i2c_dir "$bus" "$a")"
	i2c_delete "$bus" "$a"
done
modprobe -r i2c-stub
check_eq "modules after unload" "$before" "$(cat /proc/modules | cut -d' ' -f1 | sort)"
check_eq "hwmon devices after unload" "$hwmon_before" "$(ls /sys/class/hwmon | wc -l)"
check_eq "LEDs after unload" "$leds_before" "$(ls /sys/class/leds | wc -l)"

# An adapter with byte transfers only: no driver binds, nothing is left.
modprobe i2c-stub chip_addr=0x60,0x50 functionality=$I2C_FUNC_BYTE_ONLY
modprobe as4630te-cpld
modprobe as4630te-psu
bus="$(stub_bus)"
i2c_new "$bus" as4630_54te_cpld 0x60
i2c_new "$bus" as4630_54te_psu2 0x50
for a in 0x60 0x50; do
	check_unbound "$(i2c_dir "$bus" "$a")"
	[ ! -e "$(i2c_dir "$bus" "$a")/version" ] || fail "attributes of an unbound device"
	i2c_delete "$bus" "$a"
done
modprobe -r as4630te-psu
modprobe -r as4630te-cpld
modprobe -r i2c-stub
check_eq "hwmon devices after failed probes" "$hwmon_before" "$(ls /sys/class/hwmon | wc -l)"
