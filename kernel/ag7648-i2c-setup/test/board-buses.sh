# The AG7648's adapters appear one after the other and the set-up declares
# each peripheral as its bus comes: the PCA9547 on the iSMT adapter, the
# clock generator on the I801 one, the temperature sensors on the PCA9547's
# channels 2 and 3, then the two CPLD multiplexers that give the transceiver
# buses 10-57 and 58-63.  The shipped module refuses qemu's DMI identity, so
# this uses its test build that takes any machine (ag7648-setup-anyboard).
. /usr/lib/vmtest/lib.sh

F=/sys/kernel/debug/i2c-fake
D=/sys/bus/i2c/devices
modprobe ag7648-cpld-mux-a
modprobe ag7648-cpld-mux-b
modprobe i2c-fake names=SMBus_iSMT_adapter_at_f000,SMBus_I801_adapter_at_e000 nrs=0,1
# 0x4e does not answer yet.
for a in 0x70 0x4c 0x4d 0x32 0x50; do echo "add 0 $a" > $F/chips; done
echo "add 1 0x69" > $F/chips
modprobe ag7648-setup-anyboard dyndbg=+p

check_eq "pca9547" pca9547 "$(cat $D/0-0070/name)"
check_eq "clock_gen" clock_gen "$(cat $D/1-0069/name)"
for dev in 2-004d 3-004c 3-004d; do
	check_eq "$dev" tmp75 "$(cat $D/$dev/name)"
done
[ ! -e $D/3-004e ] || fail "a sensor that does not answer was declared"
dmesg | grep -q "ag7648_i2c_setup: checking i2c-4-mux (chan_id 1) id=10" ||
	fail "bus 10 was not checked"
# A later adapter finds the sensor row still open.
modprobe i2c-stub chip_addr=0x10
dmesg | tail -1 | grep -q "ag7648_i2c_setup: found non initialized device tmp75" ||
	fail "the open row is not reported"
rmmod i2c_stub
for b in 2 3 9; do
	check_eq "bus $b" "i2c-0-mux (chan_id $((b - 2)))" "$(cat $D/i2c-$b/name)"
done
[ -e /sys/bus/platform/devices/i2c-mux-cpld.1/driver ] || fail "no SFP mux"
[ -e /sys/bus/platform/devices/i2c-mux-cpld-2.2/driver ] || fail "no QSFP mux"
for b in 10 33 57; do
	check_eq "bus $b" "i2c-4-mux (chan_id $((b - 9)))" "$(cat $D/i2c-$b/name)"
done
for b in 58 63; do
	check_eq "bus $b" "i2c-5-mux (chan_id $((b - 58)))" "$(cat $D/i2c-$b/name)"
done
[ ! -e $D/i2c-64 ] || fail "bus 64 exists"
check_eq "platform devices" 1 \
	"$(ls -d /sys/bus/platform/devices/i2c-mux-cpld.* | wc -l)"

# Unloading takes everything away again, multiplexer devices included.
rmmod ag7648_setup_anyboard
for p in $D/i2c-2 $D/i2c-10 $D/i2c-58 $D/0-0070 \
	 /sys/bus/platform/devices/i2c-mux-cpld.1 \
	 /sys/bus/platform/devices/i2c-mux-cpld-2.2; do
	[ ! -e $p ] || fail "$p left behind"
done
rmmod i2c_fake ag7648_cpld_mux_a ag7648_cpld_mux_b i2c_mux
