# The whole AS7726-32X set as the board's start-up creates it: modules load
# in dependency order, every device binds and answers, unloading in reverse
# leaves nothing behind; an adapter without the needed transfers makes every
# probe fail cleanly.
. /usr/lib/vmtest/lib.sh

# modprobe orders the CPLD module before its users.
for m in as7726-psu as7726-leds; do
	deps="$(modprobe --show-depends $m | awk '{ print $2 }' | sed 's|.*/||' | tr '\n' ' ')"
	check_eq "load order for $m" "as7726-cpld.ko $m.ko " "$deps"
done
# Creating a device names its module through the "i2c:<id>" alias.
while read -r id module; do
	check_eq "module of i2c:$id" "$module" "$(modprobe -R "i2c:$id")"
done <<'TABLE'
as7726_32x_cpld1 as7726_cpld
as7726_32x_cpld2 as7726_cpld
as7726_32x_cpld3 as7726_cpld
as7726_32x_fan as7726_fan
as7726_32x_psu1 as7726_psu
as7726_32x_psu2 as7726_psu
TABLE

before="$(cat /proc/modules | cut -d' ' -f1 | sort)"
hwmon_before="$(ls /sys/class/hwmon | wc -l)"
leds_before="$(ls /sys/class/leds | wc -l)"

modprobe i2c-stub chip_addr=0x60,0x62,0x64,0x66,0x50,0x53
modprobe as7726-cpld
modprobe as7726-fan
modprobe as7726-psu
modprobe as7726-leds
bus="$(stub_bus)"
while read -r id addr driver; do
	i2c_new "$bus" "$id" "$addr"
	check_bound "$(i2c_dir "$bus" "$addr")" "$driver"
done <<'TABLE'
as7726_32x_cpld1 0x60 as7726_32x_cpld
as7726_32x_cpld2 0x62 as7726_32x_cpld
as7726_32x_cpld3 0x64 as7726_32x_cpld
as7726_32x_fan 0x66 as7726_32x_fan
as7726_32x_psu1 0x53 as7726_32x_psu
as7726_32x_psu2 0x50 as7726_32x_psu
TABLE
check_read "$(i2c_dir "$bus" 0x60)/module_present_all" 'ff ff ff ff 03\n'
check_read "$(i2c_dir "$bus" 0x66)/fan1_present" '1\n'
check_read "$(i2c_dir "$bus" 0x53)/psu_present" '1\n'
check_read /sys/class/leds/accton_as7726_32x_led::diag/brightness '0\n'

modprobe -r as7726-leds
modprobe -r as7726-psu
modprobe -r as7726-fan
modprobe -r as7726-cpld
for a in 0x60 0x62 0x64 0x66 0x53 0x50; do
	check_unbound "$(i2c_dir "$bus" "$a")"
	i2c_delete "$bus" "$a"
done
modprobe -r i2c-stub
check_eq "modules after unload" "$before" "$(cat /proc/modules | cut -d' ' -f1 | sort)"
check_eq "hwmon devices after unload" "$hwmon_before" "$(ls /sys/class/hwmon | wc -l)"
check_eq "LEDs after unload" "$leds_before" "$(ls /sys/class/leds | wc -l)"

# An adapter with byte transfers only: no driver binds, nothing is left.
modprobe i2c-stub chip_addr=0x60,0x66,0x50 functionality=$I2C_FUNC_BYTE_ONLY
modprobe as7726-cpld
modprobe as7726-fan
modprobe as7726-psu
bus="$(stub_bus)"
i2c_new "$bus" as7726_32x_cpld1 0x60
i2c_new "$bus" as7726_32x_fan 0x66
i2c_new "$bus" as7726_32x_psu2 0x50
for a in 0x60 0x66 0x50; do
	check_unbound "$(i2c_dir "$bus" "$a")"
	[ ! -e "$(i2c_dir "$bus" "$a")/version" ] || fail "attributes of an unbound device"
	i2c_delete "$bus" "$a"
done
modprobe -r as7726-psu
modprobe -r as7726-fan
modprobe -r as7726-cpld
modprobe -r i2c-stub
check_eq "hwmon devices after failed probes" "$hwmon_before" "$(ls /sys/class/hwmon | wc -l)"
