# The FPGA's I2C masters and the 66 buses on them, over the emulated window
# (q2a-fpga-emu): bus numbers and names, multiplexer switching only when
# the selection changes, the closing of every multiplexer at probe, the
# SMBus transactions as the master performs them, and their errors.
. /usr/lib/vmtest/lib.sh

E=/sys/kernel/debug/q2a-fpga-emu
D=/sys/bus/i2c/devices
modprobe q2a-fpga-emu
modprobe i2c-dev
ctl() { echo "$*" > $E/ctl; cat $E/ctl; }
txn() { cat $E/log; echo > $E/log; }

# bus:name
for b in 2:SFP1 9:SFP8 10:SFP9 49:SFP48 50:QSFP1 53:QSFP4 54:QSFP5 57:QSFP8 \
	 58:CPLD 59:POWER 60:CPLD_B 61:PSU 62:FAN5 63:FAN4 64:FAN2 65:FAN1 \
	 66:UCD90120 67:LM75; do
	check_eq "bus ${b%%:*}" "SMBus I2C Adapter PortID: ${b#*:}" \
		"$(cat $D/i2c-${b%%:*}/name)"
done
[ ! -e $D/i2c-68 ] || fail "bus 68 exists"

# At probe: the CPLD versions, then every multiplexer closed once; nothing
# ever addresses 0x00.
check_eq "probe" "m3 p56 S 60 00 Sr 61 r00 P
m3 p56 S 62 00 Sr 63 r00 P
m10 p0 S e4 00 P
m10 p8 S e6 00 P
m10 p16 S e8 00 P
m10 p24 S ea 00 P
m10 p32 S ec 00 P
m10 p40 S ee 00 P
m2 p48 S e8 00 P
m7 p60 S ee 00 P" "$(txn)"

# First transfer on SFP1: channel 0 of 0x72 opened, no close of address 0.
check_eq "SFP1 EEPROM" 0x01 "$(i2cget -y 2 0x50 0x00)"
check_eq "first transfer" "m10 p0 S e4 01 P
m10 p0 S a0 00 Sr a1 r01 P" "$(txn)"
check_eq "SFP1 again" 0x05 "$(i2cget -y 2 0x50 0x05)"
check_eq "same bus" "m10 p0 S a0 05 Sr a1 r05 P" "$(txn)"
check_eq "SFP2" 0x02 "$(i2cget -y 3 0x50 0x00)"
check_eq "same multiplexer" "m10 p1 S e4 02 P
m10 p1 S a0 00 Sr a1 r02 P" "$(txn)"
check_eq "SFP9" 0x09 "$(i2cget -y 10 0x50 0x00)"
check_eq "other multiplexer" "m10 p8 S e4 00 P
m10 p8 S e6 01 P
m10 p8 S a0 00 Sr a1 r09 P" "$(txn)"
check_eq "mux 0x72" 0x00 "$(ctl mux 10 0x72)"
check_eq "mux 0x73" 0x01 "$(ctl mux 10 0x73)"
# A bus without multiplexer leaves the masters' selections alone.
ctl cpld 1 0x20 0x34 >/dev/null; ctl cpld 1 0x21 0x12 >/dev/null
check_eq "word read, low byte first" 0x1234 "$(i2cget -y 58 0x30 0x20 w)"
check_eq "CPLD bus" "m3 p56 S 60 20 Sr 61 r34 r12 P" "$(txn)"
i2cget -y 10 0x50 0x00 >/dev/null
check_eq "SFP9 again" "m10 p8 S a0 00 Sr a1 r09 P" "$(txn)"
check_eq "QSFP1" 0x81 "$(i2cget -y 50 0x50 0x00)"
check_eq "QSFP master" "m2 p48 S e8 10 P
m2 p48 S a0 00 Sr a1 r81 P" "$(txn)"
check_eq "QSFP5" 0x85 "$(i2cget -y 54 0x50 0x00)"
check_eq "QSFP5 channel" "m2 p52 S e8 01 P
m2 p52 S a0 00 Sr a1 r85 P" "$(txn)"

# Writes: byte data, word, byte
i2cset -y 58 0x31 0x40 0xab
i2cset -y 58 0x31 0x41 0x5678 w
i2cset -y 58 0x31 0x42
check_eq "writes" "m3 p56 S 62 40 ab P
m3 p56 S 62 41 78 56 P
m3 p56 S 62 42 P" "$(txn)"
check_eq "CPLD2 registers" "0xab 0x78 0x56" \
	"$(ctl cpld 2 0x40) $(ctl cpld 2 0x41) $(ctl cpld 2 0x42)"
# I2C block read of 3 and byte read from the pointer
check_eq "I2C block read" "0 03 ab 78 56" "$(ctl xfer 58 0x31 8 0x40 3)"
check_eq "block" "m3 p56 S 62 40 Sr 63 rab r78 r56 P" "$(txn)"
# SMBus block read: the count comes first; more than 32 is refused.
ctl cpld 1 0x50 3 >/dev/null; ctl cpld 1 0x51 0xa1 >/dev/null
ctl cpld 1 0x52 0xa2 >/dev/null; ctl cpld 1 0x53 0xa3 >/dev/null
check_eq "block data" "0 03 a1 a2 a3" "$(ctl xfer 58 0x30 5 0x50)"
ctl cpld 1 0x50 40 >/dev/null
check_eq "oversized block" "-71" "$(ctl xfer 58 0x30 5 0x50)"
# A process call is no SMBus transaction of these masters.
echo > $E/log
check_eq "process call" "-95" "$(ctl xfer 58 0x30 4 0x00)"
dmesg | tail -1 | grep -q "Unsupported transaction 4" || fail "no log line"
check_eq "no bus traffic" "" "$(txn)"

# No acknowledge: -ENXIO, and the master is stopped (0x80, "P").
check_eq "absent device" "-6" "$(ctl xfer 59 0x20 2 0x00)"
check_eq "nack" "m5 p57 S 40 ! P" "$(txn)"
# A byte that never completes: -ETIMEDOUT.
ctl stall 9 0x48 1 >/dev/null
check_eq "stalled device" "-110" "$(ctl xfer 67 0x48 2 0x00)"
check_eq "timeout" "m9 p65 S 90 P" "$(txn)"

check_eq "accesses outside the window" 0 "$(cat $E/stray)"
rmmod i2c_dev q2a_fpga_emu
[ ! -e $D/i2c-2 ] || fail "buses left behind"
