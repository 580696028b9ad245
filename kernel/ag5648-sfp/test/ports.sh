# AG5648 transceiver signals through the CPLDs on bus 2 and the EEPROM
# channel buses 10-63 behind the master CPLD's select register.
. /usr/lib/vmtest/lib.sh

modprobe i2c-fake names=AG5648_CPLD_bus,AG5648_SFP_bus nrs=2,4
fake_chips 0 0x35 0x39
fake_chips 1 0x50
modprobe ag5648-sfp
modprobe i2c-dev
for a in 0x35 0x39; do i2c_new 2 cpld $a; done
i2c_new 4 ag5648-sfp 0x31
d=$(i2c_dir 4 0x31)

cpld() { fake_reg_set 0 "$@"; }
check_cpld() { check_fake_reg 0 "$@"; }
select_port() { write_ok $d/sfp_select_port "$1"; }

# Presence registers: 0 = module present.
cpld 0x39 0x08 0xfe; cpld 0x39 0x09 0xff; cpld 0x39 0x0a 0xff
cpld 0x39 0x0b 0xff; cpld 0x39 0x0c 0xf7; cpld 0x35 0x08 0x7f
cpld 0x35 0x09 0xef; cpld 0x35 0x12 0x1d
check_read $d/sfp_is_present_all 'FE FF FF FF F7 7F EF 1D\n'

# port:expected presence bit
for pe in 1:0 2:1 36:0 35:1 44:0 43:1 45:0 46:1 49:1 50:0 54:0 0:1 55:1; do
	select_port ${pe%%:*}
	check_eq "presence of port ${pe%%:*}" "${pe##*:}\\n" \
		"$(vmtest-io read $d/sfp_is_present)"
done
check_read $d/sfp_select_port '55\n'

# Ports without QSFP controls: fixed answers, writes do nothing.
cpld 0x35 0x11 0x00; cpld 0x35 0x13 0x3f
echo > $FAKE/log
for p in 0 12 55; do
	select_port $p
	check_read $d/sfp_lp_mode '0\n'
	check_read $d/sfp_reset '1\n'
	check_write $d/sfp_reset 0 1
	check_write $d/sfp_lp_mode 1 1
done
check_eq "CPLD traffic for non-QSFP ports" "" "$(grep '^0 ' $FAKE/log || true)"

# QSFP port 50 is bit 1.
select_port 50
write_ok $d/sfp_lp_mode 1
check_cpld 0x35 0x11 0x02
check_read $d/sfp_lp_mode '1\n'
check_write $d/sfp_lp_mode 2 '!EINVAL'
check_write $d/sfp_lp_mode x '!EINVAL'
check_cpld 0x35 0x11 0x02
write_ok $d/sfp_reset 0
check_cpld 0x35 0x13 0x3d
check_read $d/sfp_reset '0\n'
write_ok $d/sfp_lp_mode 0
check_cpld 0x35 0x11 0x00

# A CPLD that does not answer: errors, never "READ ERROR".
fake_chip_fails 0x39
check_read $d/sfp_is_present_all '!EIO'
select_port 3
check_read $d/sfp_is_present '!EIO'
fake_chip_answers 0x39
fake_chip_fails 0x35
select_port 50
check_read $d/sfp_lp_mode '!EIO'
check_write $d/sfp_reset 1 '!EIO'
fake_chip_answers 0x35

# A CPLD that is not bound: reads report the device missing, stores a
# failed transfer; ports without CPLD bits answer as always.
# CPLD left out, selected port, attribute, read or written text, result
while read -r cpld port attr text want; do
	i2c_delete 2 $cpld
	select_port $port
	if [ "$text" = - ]; then
		check_read $d/$attr "$want"
	else
		check_write $d/$attr "$text" "$want"
	fi
	i2c_new 2 cpld $cpld
done <<'TABLE'
0x39 3  sfp_is_present_all - !ENODEV
0x35 3  sfp_is_present_all - !ENODEV
0x39 3  sfp_is_present     - !ENODEV
0x35 40 sfp_is_present     - !ENODEV
0x35 50 sfp_is_present     - !ENODEV
0x35 50 sfp_lp_mode        - !ENODEV
0x35 50 sfp_reset          - !ENODEV
0x35 50 sfp_lp_mode        1 !EIO
0x35 50 sfp_reset          0 !EIO
0x35 55 sfp_is_present     - 1\n
0x35 12 sfp_reset          - 1\n
TABLE

# EEPROM of port 12 on bus 21: channel 12 selected before, 0 after.
check_eq "channel buses" "10 63" \
	"$(cat /sys/bus/i2c/devices/i2c-10/name >/dev/null && echo 10) $(cat /sys/bus/i2c/devices/i2c-63/name >/dev/null && echo 63)"
[ ! -e /sys/bus/i2c/devices/i2c-64 ] || fail "bus 64 exists"
fake_reg_set 1 0x50 0x00 0xab
echo > $FAKE/log
check_eq "EEPROM byte" 0xab "$(i2cget -y 21 0x50 0x00)"
check_eq "transfer order" "0 35 W 2 18 0c
1 50 R 2 00 ab
0 35 W 2 18 00" "$(cat $FAKE/log)"

i2c_delete 4 0x31
for a in 0x35 0x39; do i2c_delete 2 $a; done
[ ! -e /sys/bus/i2c/devices/i2c-21 ] || fail "channel buses left behind"
rmmod i2c_dev i2c_fake ag5648_sfp dnicpld i2c_mux
