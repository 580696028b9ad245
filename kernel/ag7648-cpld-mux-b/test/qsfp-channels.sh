# Transfers on the QSFP buses 58-63 clear register 0x0a of the CPLD at 0x32
# on bus 2 and then write a mask with the channel's bit cleared; nothing is
# written after the transfer.  The board's buses come from the set-up
# module's test build (ag7648-setup-anyboard).
. /usr/lib/vmtest/lib.sh

F=/sys/kernel/debug/i2c-fake
modprobe ag7648-cpld-mux-a
modprobe ag7648-cpld-mux-b
modprobe i2c-dev
modprobe i2c-fake names=SMBus_iSMT_adapter,SMBus_I801_adapter nrs=0,1 retries=3
for a in 0x70 0x32 0x50; do echo "add 0 $a" > $F/chips; done
modprobe ag7648-setup-anyboard
echo "0 0x50 0x00 0xcd" > $F/reg

cpld_log() { grep '^0 \(32\|50\) ' $F/log || true; }

# bus:mask
for bm in 58:fe 59:fd 60:fb 61:f7 62:ef 63:df; do
	echo > $F/log
	check_eq "EEPROM byte on bus ${bm%%:*}" 0xcd \
		"$(i2cget -y ${bm%%:*} 0x50 0x00)"
	check_eq "bus ${bm%%:*}" "0 32 W 2 0a 00
0 32 W 2 0a ${bm##*:}
0 50 R 2 00 cd" "$(cpld_log)"
done

# -EAGAIN on the clearing write ends the attempt, and the attempts repeat
# retry count + 1 (4) times; the mask is never written and the transfer never
# happens.  The I2C core retries -EAGAIN by the same count on bus 60 and on
# bus 0 under the CPLD's bus 2, so the CPLD sees 4 * 4 * 4 clearing writes.
echo "0 0x32 11 -1" > $F/fail
echo > $F/log
if i2cget -y 60 0x50 0x00 2>/dev/null; then fail "transfer through a failed select"; fi
check_eq "attempts" 64 "$(cpld_log | grep -c '^0 32 W 2 0a err -11$')"
check_eq "other traffic" 0 "$(cpld_log | grep -vc '^0 32 W 2 0a err -11$')"

# Any other error on the clearing write still lets the mask go in.
echo "0 0x32 5 1" > $F/fail
echo > $F/log
check_eq "EEPROM byte on bus 61" 0xcd "$(i2cget -y 61 0x50 0x00)"
check_eq "bus 61" "0 32 W 2 0a err -5
0 32 W 2 0a f7
0 50 R 2 00 cd" "$(cpld_log)"

rmmod ag7648_setup_anyboard
[ ! -e /sys/bus/i2c/devices/i2c-58 ] || fail "QSFP buses left behind"
rmmod i2c_fake ag7648_cpld_mux_a ag7648_cpld_mux_b i2c_mux i2c_dev
