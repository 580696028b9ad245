# Transfers on the SFP buses 10-57 switch the CPLD at 0x32 on bus 2
# (register 0x11) around every transfer on bus 4.  The board's buses come
# from the set-up module's test build (ag7648-setup-anyboard).
. /usr/lib/vmtest/lib.sh

F=/sys/kernel/debug/i2c-fake
modprobe ag7648-cpld-mux-a
modprobe ag7648-cpld-mux-b
modprobe i2c-dev
modprobe i2c-fake names=SMBus_iSMT_adapter,SMBus_I801_adapter nrs=0,1 retries=3
for a in 0x70 0x32 0x50; do echo "add 0 $a" > $F/chips; done
modprobe ag7648-setup-anyboard
echo "0 0x50 0x00 0xab" > $F/reg

cpld_log() { grep '^0 \(32\|50\) ' $F/log || true; }

echo > $F/log
check_eq "EEPROM byte on bus 10" 0xab "$(i2cget -y 10 0x50 0x00)"
check_eq "bus 10" "0 32 W 2 11 01
0 50 R 2 00 ab
0 32 W 2 11 3f" "$(cpld_log)"

# The deselect parks the CPLD, so the same channel is written again.
echo > $F/log
i2cget -y 12 0x50 0x00 >/dev/null
i2cget -y 12 0x50 0x00 >/dev/null
check_eq "bus 12 twice" "0 32 W 2 11 03
0 50 R 2 00 ab
0 32 W 2 11 3f
0 32 W 2 11 03
0 50 R 2 00 ab
0 32 W 2 11 3f" "$(cpld_log)"

# A CPLD that keeps answering -EAGAIN: the select and the deselect each try
# retry count + 1 (4) times, and the transfer itself never happens.  Every
# layer retries -EAGAIN by the same count: the I2C core on bus 11 (4 times
# the select and deselect) and on bus 0 under the CPLD's bus 2 (4 tries per
# CPLD write), so the CPLD sees 4 * 2 * 4 * 4 writes.
echo "0 0x32 11 -1" > $F/fail
echo > $F/log
if i2cget -y 11 0x50 0x00 2>/dev/null; then fail "transfer through a failed select"; fi
check_eq "tries" 128 "$(cpld_log | grep -c '^0 32 W 2 11 err -11$')"
check_eq "transfers" 0 "$(cpld_log | grep -c '^0 50 ')"
echo "0 0x32 0 0" > $F/fail
echo > $F/log
i2cget -y 11 0x50 0x00 >/dev/null
check_eq "select after the failure" "0 32 W 2 11 02" "$(cpld_log | head -1)"

rmmod ag7648_setup_anyboard
[ ! -e /sys/bus/i2c/devices/i2c-10 ] || fail "SFP buses left behind"
rmmod i2c_fake ag7648_cpld_mux_a ag7648_cpld_mux_b i2c_mux i2c_dev
