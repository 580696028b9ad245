# The FPGA's sysfs tree over an emulated register window (q2a-fpga-emu, the
# shipped attribute and ioctl code; qemu has no such PCI device): register
# attributes, the port CPLDs and LEDs, the port signals against their
# register bits, the raw register device, and offsets that never leave the
# window.
. /usr/lib/vmtest/lib.sh

Q=/sys/devices/platform/questone2a
E=/sys/kernel/debug/q2a-fpga-emu
modprobe q2a-fpga-emu
ctl() { echo "$*" > $E/ctl; cat $E/ctl; }

modes() { (cd $1 && shift && stat -c '%n:%a' "$@" | tr '\n' ' '); }
check_eq "FPGA modes" "getreg:600 scratch:600 setreg:200 ready:444 dump:444 " \
	"$(modes $Q/FPGA getreg scratch setreg ready dump)"
check_eq "CPLD modes" "dump:600 scratch:600 setreg:200 " \
	"$(modes $Q/CPLD2 dump scratch setreg)"
check_eq "LED modes" "port_led_mode:644 port_led_color:644 " \
	"$(modes $Q/SFF port_led_mode port_led_color)"
check_eq "port modes" "qsfp_modirq:444 qsfp_modprs:444 sfp_txfault:444 sfp_rxlos:444 sfp_modabs:444 qsfp_lpmode:644 qsfp_reset:644 sfp_txdisable:644 " \
	"$(modes $Q/SFF/SFP7 qsfp_modirq qsfp_modprs sfp_txfault sfp_rxlos sfp_modabs qsfp_lpmode qsfp_reset sfp_txdisable)"

# FPGA registers
check_read $Q/FPGA/ready '1\n'
check_read $Q/FPGA/getreg '0x00a50102\n'
ctl bar 0x4004 0x12345678 >/dev/null
write_ok $Q/FPGA/getreg 4004
check_read $Q/FPGA/getreg '0x12345678\n'
write_ok $Q/FPGA/getreg '0xfffc\n'
for bad in fffd 10000 100000000 zz; do
	check_write $Q/FPGA/getreg $bad '!EINVAL'
done
check_read $Q/FPGA/getreg '0x00000000\n'
write_ok $Q/FPGA/scratch deadbeef
check_eq "scratch register" 0xdeadbeef "$(ctl bar 4)"
check_read $Q/FPGA/scratch '0xdeadbeef\n'
check_write $Q/FPGA/scratch zz '!EINVAL'

ctl bar 0x4000 0xffffffff >/dev/null
write_ok $Q/FPGA/setreg '0x4000 0x41'
check_eq "32-bit setreg" 0x41 "$(ctl bar 0x4000)"
ctl bar 0x4000 0xffffffff >/dev/null
write_ok $Q/FPGA/setreg '4000 41 8'
check_eq "8-bit setreg" 0xffffff41 "$(ctl bar 0x4000)"
for bad in '4000 41 16' '4000' 'fffd 1' 'fffd 1 32' '10000 1 8' 'zz 1'; do
	check_write $Q/FPGA/setreg "$bad" '!EINVAL'
done
check_eq "after refusals" 0xffffff41 "$(ctl bar 0x4000)"
write_ok $Q/FPGA/setreg 'ffff 7 8'

# dump: BAR 0x4000-0x4fff
ctl bar 0x4fa0 0x03020100 >/dev/null
ctl bar 0x4ffc 0xddccbbaa >/dev/null
check_eq "dump size" 4096 "$(stat -c %s $Q/FPGA/dump)"
check_eq "dump from 4000" "96 00010203 aabbccdd" \
	"$(dd if=$Q/FPGA/dump bs=4096 skip=4000 iflag=skip_bytes 2>/dev/null | wc -c) $(dd if=$Q/FPGA/dump bs=4096 skip=4000 iflag=skip_bytes 2>/dev/null | od -An -tx1 | tr -d ' \n' | sed 's/^\(........\).*\(........\)$/\1 \2/')"

# Port CPLDs on bus 58
ctl cpld 1 0x01 0x5a >/dev/null
check_read $Q/CPLD1/scratch '0x5a\n'
write_ok $Q/CPLD2/scratch 3c
check_eq "CPLD2 scratch" 0x3c "$(ctl cpld 2 0x01)"
check_eq "CPLD1 scratch untouched" 0x5a "$(ctl cpld 1 0x01)"
ctl cpld 1 0x00 0x11 >/dev/null
check_read $Q/CPLD1/dump '0x11\n'
ctl cpld 1 0x1f 0x22 >/dev/null
write_ok $Q/CPLD1/dump 11f
check_read $Q/CPLD1/dump '0x22\n'
write_ok $Q/CPLD1/setreg '0x10 0x3'
check_eq "CPLD1 setreg" 0x03 "$(ctl cpld 1 0x10)"
for bad in '0x10' '1 2 3' 'zz 1'; do
	check_write $Q/CPLD1/setreg "$bad" '!EINVAL'
done
check_write $Q/CPLD1/scratch zz '!EINVAL'
ctl stall 3 0x30 1 >/dev/null
check_read $Q/CPLD1/scratch '!ETIMEDOUT'
check_read $Q/CPLD1/dump '!ETIMEDOUT'
check_write $Q/CPLD1/scratch 1 '!ETIMEDOUT'
check_write $Q/CPLD1/setreg '1 1' '!ETIMEDOUT'

# Port LEDs: CPLD1 then CPLD2, registers 0x09 and 0x0a
L=$Q/SFF
check_read $L/port_led_mode '!ETIMEDOUT'
ctl stall 3 0x30 0 >/dev/null
ctl cpld 1 0x09 0 >/dev/null; ctl cpld 2 0x09 1 >/dev/null
check_read $L/port_led_mode 'normal test\n'
write_ok $L/port_led_mode test
check_eq "LED modes" "0x01 0x01" "$(ctl cpld 1 0x09) $(ctl cpld 2 0x09)"
write_ok $L/port_led_mode 'normal\n'
check_eq "LED modes" "0x00 0x00" "$(ctl cpld 1 0x09) $(ctl cpld 2 0x09)"
check_write $L/port_led_mode blink '!EINVAL'
for v in "0 0:both both" "3 1:off amber" "2 7:green both"; do
	set -- ${v%%:*}
	ctl cpld 1 0x0a $1 >/dev/null; ctl cpld 2 0x0a $2 >/dev/null
	check_read $L/port_led_color "${v#*:}\\n"
done
for v in off:0x03 green:0x02 amber:0x01 both:0x00; do
	write_ok $L/port_led_color ${v%%:*}
	check_eq "LED colour ${v%%:*}" "${v#*:} ${v#*:}" \
		"$(ctl cpld 1 0x0a) $(ctl cpld 2 0x0a)"
done
check_write $L/port_led_color blue '!EINVAL'

# Port devices and their EEPROM clients
check_eq "port devices" 56 "$(ls -d $L/SFP* $L/QSFP* | wc -l)"
check_eq "SFP1 EEPROM" "2-0050 optoe2" \
	"$(basename $(readlink $L/SFP1/i2c)) $(cat $L/SFP1/i2c/name)"
check_eq "QSFP1 EEPROM" "50-0050 optoe1" \
	"$(basename $(readlink $L/QSFP1/i2c)) $(cat $L/QSFP1/i2c/name)"
check_eq "QSFP8 EEPROM" "57-0050" "$(basename $(readlink $L/QSFP8/i2c))"

# Signals: port:status register:bit:attribute
for s in SFP1:0x4004:0:sfp_modabs SFP1:0x4004:1:sfp_rxlos \
	 SFP48:0x42f4:2:sfp_txfault QSFP1:0x4304:4:qsfp_modprs \
	 QSFP8:0x4374:5:qsfp_modirq; do
	IFS=: read port reg bit attr <<-END
	$s
	END
	ctl bar $reg $((0xffffffff ^ (1 << bit))) >/dev/null
	check_eq "$port $attr clear" "0\\n" "$(vmtest-io read $L/$port/$attr)"
	ctl bar $reg $((1 << bit)) >/dev/null
	check_eq "$port $attr set" "1\\n" "$(vmtest-io read $L/$port/$attr)"
done
# Controls: port:control register:bit:attribute
for s in QSFP2:0x4310:6:qsfp_lpmode QSFP2:0x4310:4:qsfp_reset \
	 SFP3:0x4020:0:sfp_txdisable; do
	IFS=: read port reg bit attr <<-END
	$s
	END
	ctl bar $reg 0xa5a50000 >/dev/null
	write_ok $L/$port/$attr 0x1
	check_eq "$port $attr on" $(printf 0x%x $((0xa5a50000 | (1 << bit)))) "$(ctl bar $reg)"
	check_read $L/$port/$attr '1\n'
	check_write $L/$port/$attr x '!EINVAL'
	check_write $L/$port/$attr 99999999999999999999 '!ERANGE'
	check_eq "$port $attr kept" $(printf 0x%x $((0xa5a50000 | (1 << bit)))) "$(ctl bar $reg)"
	write_ok $L/$port/$attr 0
	check_eq "$port $attr off" 0xa5a50000 "$(ctl bar $reg)"
done

# "fwupgrade": raw 32-bit access, offsets inside the window only
[ -c /dev/fwupgrade ] || fail "no /dev/fwupgrade"
check_eq "ioctl read" "0 0x4 0xdeadbeef" "$(ctl ioctl 0 0x4 0)"
check_eq "ioctl write" "0 0x4000 0x12" "$(ctl ioctl 1 0x4000 0x12)"
check_eq "written" 0x12 "$(ctl bar 0x4000)"
check_eq "ioctl 2" "-22 0x4 0x0" "$(ctl ioctl 2 0x4 0)"
check_eq "ioctl past the window" "-22 0xfffd 0x0" "$(ctl ioctl 0 0xfffd 0)"
check_eq "ioctl far past" "-22 0x80000000 0x1" "$(ctl ioctl 1 0x80000000 1)"
check_eq "ioctl bad pointer" "-14 0x4 0x0" "$(ctl ioctl 0 0x4 0 0x10)"

check_eq "accesses outside the window" 0 "$(cat $E/stray)"
rmmod q2a_fpga_emu
for p in /sys/class/questone2a_fpga $Q /dev/fwupgrade /sys/bus/i2c/devices/i2c-2; do
	[ ! -e $p ] || fail "$p left behind"
done

# A window too small for the fixed registers: the board device is refused
# before it creates anything.
modprobe q2a-fpga-emu window=0x4fff
dmesg | tail -2 | grep -q "FPGA register window too small" || fail "not refused"
[ -e /dev/fwupgrade ] || fail "no upgrade device"
[ ! -e $Q/driver ] || fail "board device bound"
[ ! -e $Q/FPGA ] || fail "FPGA directory created"
[ ! -e /sys/bus/i2c/devices/i2c-2 ] || fail "buses created"
rmmod q2a_fpga_emu
for p in /sys/class/questone2a_fpga $Q /dev/fwupgrade /sys/bus/i2c/devices/i2c-2; do
	[ ! -e $p ] || fail "$p left behind"
done
