# The whole AS5835-54X set as the board's start-up creates it: modules load
# in dependency order, every device binds and answers, unloading in reverse
# leaves nothing behind; an adapter without the needed transfers makes every
# probe fail cleanly.
. /usr/lib/vmtest/lib.sh

# modprobe orders the CPLD module before its users.
for m in as5835-psu as5835-leds; do
	deps="$(modprobe --show-depends $m | awk '{ print $2 }' | sed 's|.*/||' | tr '\n' ' ')"
	check_eq "load order for $m" "as5835-cpld.ko $m.ko " "$deps"
done
# Creating a device names its module through the "i2c:<id>" alias.
while read -r id module; do
	check_eq "module of i2c:$id" "$module" "$(modprobe -R "i2c:$id")"
done <<'TABLE'
as5835_54x_cpld1 as5835_cpld
as5835_54x_cpld2 as5835_cpld
as5835_54x_cpld3 as5835_cpld
as5835_54x_fan as5835_fan
as5835_54x_psu1 as5835_psu
as5835_54x_psu2 as5835_psu
TABLE

before="$(cat /proc/modules | cut -d' ' -f1 | sort)"
hwmon_before="$(ls /sys/class/hwmon | wc -l)"
leds_before="$(ls /sys/class/leds | wc -l)"

modprobe i2c-stub chip_addr=0x60,0x61,0x62,0x63,0x50,0x53
modprobe as5835-cpld
modprobe as5835-fan
modprobe as5835-psu
modprobe as5835-leds
bus="$(stub_bus)"
while read -r id addr driver; do
	i2c_new "$bus" "$id" "$addr"
	check_bound "$(i2c_dir "$bus" "$addr")" "$driver"
done <<'TABLE'
as5835_54x_cpld1 0x60 as5835_54x_cpld
as5835_54x_cpld2 0x61 as5835_54x_cpld
as5835_54x_cpld3 0x62 as5835_54x_cpld
as5835_54x_fan 0x63 as5835_54x_fan
as5835_54x_psu1 0x50 as5835_54x_psu
as5835_54x_psu2 0x53 as5835_54x_psu
TABLE
check_read "$(i2c_dir "$bus" 0x61)/module_present_all" 'ff ff ff ff 3f\n'
check_read "$(i2c_dir "$bus" 0x63)/fan1_present" '1\n'
check_read "$(i2c_dir "$bus" 0x50)/psu_present" '1\n'
check_read /sys/class/leds/as5835_54x_led::diag/brightness '3\n'

modprobe -r as5835-leds
modprobe -r as5835-psu
modprobe -r as5835-fan
modprobe -r as5835-cpld
for a in 0x60 0x61 0x62 0x63 0x50 0x53; do
	check_unbound "$(i2c_dir "$bus" "$a")"
	i2c_delete "$bus" "$a"
done
modprobe -r i2c-stub
check_eq "modules after unload" "$before" "$(cat /proc/modules | cut -d' ' -f1 | sort)"
check_eq "hwmon devices after unload" "$hwmon_before" "$(ls /sys/class/hwmon | wc -l)"
check_eq "LEDs after unload" "$leds_before" "$(ls /sys/class/leds | wc -l)"

# An adapter with byte transfers only: no driver binds, nothing is left.
modprobe i2c-stub chip_addr=0x60,0x63,0x50 functionality=$I2C_FUNC_BYTE_ONLY
modprobe as5835-cpld
modprobe as5835-fan
modprobe as5835-psu
bus="$(stub_bus)"
i2c_new "$bus" as5835_54x_cpld1 0x60
i2c_new "$bus" as5835_54x_fan 0x63
i2c_new "$bus" as5835_54x_psu2 0x50
for a in 0x60 0x63 0x50; do
	check_unbound "$(i2c_dir "$bus" "$a")"
	[ ! -e "$(i2c_dir "$bus" "$a")/version" ] || fail "attributes of an unbound device"
	i2c_delete "$bus" "$a"
done
modprobe -r as5835-psu
modprobe -r as5835-fan
modprobe -r as5835-cpld
modprobe -r i2c-stub
check_eq "hwmon devices after failed probes" "$hwmon_before" "$(ls /sys/class/hwmon | wc -l)"
