# The AS7726-32X platform library over the board's own drivers: the CPLDs,
# the fan controller, the PSUs and the LEDs sit on adapters with the board's
# bus numbers, as its start-up creates them, and the library reads and
# writes them through the drivers' attributes (vornp-call), and vornpd with
# the stand-in core library prints the board's objects.
. /usr/lib/vmtest/lib.sh

LIB=/usr/lib/vmtest/libvornp-x86-64-accton-as7726-32x.so
F=/sys/kernel/debug/i2c-fake
call() {
	vornp-call "$LIB" "$@"
}

# Adapters of the fake (index: bus): 0: 11, 1: 12, 2: 13, 3: 49, 4: 50,
# 5: 54, 6: 21 (port 0), 7: 15 (port 32).
modprobe i2c-fake names=cpld1,cpld2,cpld3,psu2,psu1,fan,port0,port32 \
	nrs=11,12,13,49,50,54,21,15
while read -r idx addr; do
	echo "add $idx $addr" > $F/chips
done <<'TABLE'
0 0x60
1 0x62
2 0x64
3 0x50
4 0x53
5 0x66
6 0x50
7 0x50
TABLE

# fake_set IDX ADDR REG VALUE / fake_get IDX ADDR REG: a chip's register,
# past its driver.
fake_set() {
	echo "$1 $2 $(($3)) $(($4))" > $F/reg
}

fake_get() {
	echo "$1 $2 $(($3))" > $F/reg
	cat $F/reg
}

# fake_text IDX ADDR OFFSET TEXT: the bytes of TEXT from OFFSET on.
fake_text() {
	_o=$(($3))
	for _b in $(printf '%s' "$4" | od -An -v -tu1); do
		fake_set "$1" "$2" "$_o" "$_b"
		_o=$((_o + 1))
	done
}

# CPLD versions; ports 0, 5 and 33 present (active low), receive loss on
# port 32; both supplies present and powered; the PSU EEPROMs; fan 1
# present the other way round at 10000 and 9900 rpm, the others absent;
# every LED off.
fake_set 0 0x60 0x01 3
fake_set 1 0x62 0x01 4
fake_set 2 0x64 0x01 5
for reg_value in "0x30 0xde" "0x31 0xff" "0x32 0xff" "0x33 0xff" "0x50 0x05" \
	"0x02 0x0c" "0x41 0x83"; do
	set -- $reg_value
	fake_set 0 0x60 "$1" "$2"
done
fake_text 4 0x53 0x00 "................................................................"
fake_text 4 0x53 0x20 "YM-2651Y"
fake_text 3 0x50 0x00 "................................................................"
fake_text 3 0x50 0x20 "FSF019ABCDEFG"
fake_text 3 0x50 0x2e "SERIALNUMBER0123"
fake_text 3 0x50 0x4f "45"
fake_set 5 0x66 0x0f 0xfe
fake_set 5 0x66 0x10 0x01
fake_set 5 0x66 0x11 0x09
fake_set 5 0x66 0x12 100
fake_set 5 0x66 0x22 99
# The module EEPROM of port 0: byte i is (i * 7 + 3) & 0xff.
i=0
while [ $i -lt 256 ]; do
	fake_set 6 0x50 $i $(((i * 7 + 3) & 0xff))
	i=$((i + 1))
done

modprobe as7726-cpld
modprobe as7726-fan
modprobe as7726-psu
modprobe at24
while read -r bus id addr; do
	i2c_new "$bus" "$id" "$addr"
done <<'TABLE'
11 as7726_32x_cpld1 0x60
12 as7726_32x_cpld2 0x62
13 as7726_32x_cpld3 0x64
54 as7726_32x_fan 0x66
50 as7726_32x_psu1 0x53
49 as7726_32x_psu2 0x50
21 24c02 0x50
15 24c02 0x50
TABLE
modprobe as7726-leds

# Transceivers: presence one by one and as a bitmap, the module EEPROM,
# an EEPROM that is not there, the signals of ports 32 and 33.
while read -r port want; do
	check_eq "port $port present" "$want" "$(call present "$port")"
done <<'TABLE'
0 1
1 0
5 1
32 0
33 1
34 -13
TABLE
check_eq "presence bitmap" "rv=0 ports=0,5,33" "$(call presence)"
want="$(i=0; while [ $i -lt 256 ]; do
	printf '%02x' $(((i * 7 + 3) & 0xff))
	[ $((i % 16)) -eq 15 ] && echo || printf ' '
	i=$((i + 1))
done)"
got="$(call eeprom 0)"
check_eq "eeprom of port 0" "rv=0
$want" "$got"
call eeprom 1 | head -n 1 | grep -qx 'rv=-13' || fail "eeprom of an absent bus read"
while read -r port control want; do
	got="$(call control-get "$port" "$control")"
	case "$want" in
	*value=*) ;;
	*) got="${got%% *}" ;;	# a failure: its status only
	esac
	check_eq "control $control of port $port" "$want" "$got"
done <<'TABLE'
32 2 rv=0 value=1
33 2 rv=0 value=0
32 4 rv=0 value=0
32 3 rv=-13
0 4 rv=-10
TABLE
check_eq "tx disable of port 32" 0 "$(call control-set 32 4 1)"
check_eq "tx disable register" 0x01 "$(fake_get 0 0x60 0x49)"
check_eq "tx disable read back" "rv=0 value=1" "$(call control-get 32 4)"

# Supplies: the model from the EEPROM through the PSU driver. Their PMBus
# devices (airflow, readings) have drivers the system does not ship, so
# the type stays unknown: present, not failed, unplugged bit set.
check_eq "PSU 1" "rv=0 status=0x5 caps=0x0 model='YM-2651Y' serial=''" "$(call psu 1)"
check_eq "PSU 2" "rv=0 status=0x5 caps=0x0 model='FSF019-DEFG' serial=''" "$(call psu 2)"
fake_set 0 0x60 0x02 0x0d	# PSU 2 gone
sleep 2				# past the PSU driver's snapshot
check_eq "absent PSU 2" "rv=0 status=0x0 caps=0x0 model='' serial=''" "$(call psu 2)"

# Fans: values through the fan driver; a duty write and the watchdog.
check_eq "fan 1" "rv=0 status=0x9 rpm=9900 percentage=53" "$(call fan 1)"
check_eq "fan 2" "rv=0 status=0x0 rpm=0 percentage=0" "$(call fan 2)"
check_eq "fan 9" "rv=-12" "$(call fan 9 | cut -d' ' -f1)"
fake_set 5 0x66 0x33 1
check_eq "duty 50" 0 "$(call fan-percentage 1 50)"
check_eq "duty register" 0x07 "$(fake_get 5 0x66 0x11)"
check_eq "watchdog off after a duty write" 0x00 "$(fake_get 5 0x66 0x33)"
check_eq "fan init" 0 "$(call fan-init)"
check_eq "watchdog on" 0x01 "$(fake_get 5 0x66 0x33)"
check_eq "watchdog timer" 0xf0 "$(fake_get 5 0x66 0x31)"

# LEDs through the LED driver and the CPLD's exports.
check_eq "loc LED on" 0 "$(call led-mode 2 18)"
check_eq "LED register" 0x03 "$(fake_get 0 0x60 0x41)"
check_eq "loc LED" "rv=0 status=0x5 mode=18" "$(call led 2)"
check_eq "diag LED off" "rv=0 status=0x1 mode=0" "$(call led 1)"

check_eq "platform info" "rv=0 cpld='3.4.5'" "$(call platform-info)"

# vornpd hands its command line to the stand-in core library, which loads
# the library and prints its objects.
vornpd -l "$LIB" > /tmp/vornpd.out 2>&1 || fail "vornpd: $(cat /tmp/vornpd.out)"
for line in "platform: x86-64-accton-as7726-32x-r0" \
	"  fan 0x03000001: rv=0 description='Chassis Fan - 1' status=0x9 rpm=9900 percentage=53" \
	"  psu 0x04000001: rv=0 description='PSU-1' status=0x5 model='YM-2651Y'" \
	"  led 0x05000002: rv=0 description='LED 2 (LOC LED)' status=0x5 mode=18" \
	"platform info: rv=0 cpld='3.4.5'"; do
	grep -qxF "$line" /tmp/vornpd.out || fail "vornpd printed no '$line': $(cat /tmp/vornpd.out)"
done

rmmod as7726_leds
for dev in 11-0060 12-0062 13-0064 54-0066 50-0053 49-0050 21-0050 15-0050; do
	i2c_delete "${dev%-*}" "0x${dev#*-00}"
done
modprobe -r as7726-psu
modprobe -r as7726-fan
modprobe -r as7726-cpld
modprobe -r at24
modprobe -r i2c-fake
