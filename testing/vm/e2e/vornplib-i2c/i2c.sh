# The platform infrastructure's I2C functions (vornplib, through a board
# library's exports) on kernel I2C buses: values and register wrapping on
# the kernel's i2c-stub, and the transfers themselves (sizes, retries,
# multiplexer frames) on the logging fixture adapter i2c-fake.
. /usr/lib/vmtest/lib.sh

LIB=/usr/lib/vmtest/libvornp-x86-64-accton-as7726-32x.so
call() {
	vornp-call "$LIB" "$@" 2>/dev/null
}

modprobe i2c-stub chip_addr=0x50,0x51,0x70
modprobe i2c-dev
bus="$(stub_bus)"

# Bytes and words, register wrapping, the read-modify-write.
check_eq "writeb" 0 "$(call i2c-writeb "$bus" 0x50 0x10 0xa5 0)"
check_reg "$bus" 0x50 0x10 0xa5
check_eq "readb" 165 "$(call i2c-readb "$bus" 0x50 0x10 0)"
check_eq "write across 0xff" 0 "$(call i2c-write "$bus" 0x50 0xfe 0 1 2 3)"
check_reg "$bus" 0x50 0xfe 0x01
check_reg "$bus" 0x50 0xff 0x02
check_reg "$bus" 0x50 0x00 0x03
reg_set "$bus" 0x50 0x01 0x44
check_eq "read across 0xff" "rv=0 data=01 02 03 44" "$(call i2c-read "$bus" 0x50 0xfe 4 0)"
reg_set "$bus" 0x50 0x20 0x3c
check_eq "modifyb" 0 "$(call i2c-modifyb "$bus" 0x50 0x20 0xf0 0x05 0)"
check_reg "$bus" 0x50 0x20 0x35
# (i2c-stub keeps a word per register: a byte read shows its low byte.)
check_eq "writew" 0 "$(call i2c-writew "$bus" 0x50 0x30 0x1234 0)"
check_reg "$bus" 0x50 0x30 0x34
check_eq "readw" 4660 "$(call i2c-readw "$bus" 0x50 0x30 0)"

# A block read of 70 bytes: what the registers hold, in three transfers.
i=0
while [ $i -lt 70 ]; do
	reg_set "$bus" 0x50 $((0x40 + i)) $((i * 3))
	i=$((i + 1))
done
want="rv=0 data=$(i=0; sep=""; while [ $i -lt 70 ]; do
	printf '%s%02x' "$sep" $(((i * 3) & 0xff))
	sep=" "
	i=$((i + 1))
done)"
smbus_trace_on
got="$(call i2c-block-read "$bus" 0x50 0x40 70 0)"
smbus_trace_off
check_eq "block read" "$want" "$got"
check_eq "block transfers" 3 "$(smbus_trace_count 0x50 smbus_read)"

# No device at an address: 16 attempts per byte, one with retries off;
# never a value.
smbus_trace_on
check_eq "readb of nothing" -15 "$(call i2c-readb "$bus" 0x52 0 0)"
check_eq "readb of nothing, once" -15 "$(call i2c-readb "$bus" 0x52 0 0x80)"
check_eq "write to nothing" -15 "$(call i2c-writeb "$bus" 0x52 0 1 0)"
smbus_trace_off
check_eq "read attempts" 17 "$(smbus_trace_count 0x52 smbus_read)"
check_eq "write attempts" 1 "$(smbus_trace_count 0x52 smbus_write)"
check_eq "bus without a node" -11 "$(call i2c-readb 99 0x50 0 0)"

# An address that a kernel driver owns: refused unless forced.
modprobe at24
i2c_new "$bus" 24c02 0x51
reg_set "$bus" 0x51 0x05 0x77
check_eq "readb of a driver's address" -15 "$(call i2c-readb "$bus" 0x51 0x05 0)"
check_eq "forced readb" 119 "$(call i2c-readb "$bus" 0x51 0x05 0x02)"
i2c_delete "$bus" 0x51
modprobe -r at24

# Multiplexer channels: the control register of each chip type; a channel
# the chip does not have writes nothing.
while read -r driver channel value; do
	reg_set "$bus" 0x70 0 0xaa
	check_eq "$driver channel $channel" 0 "$(call mux-select "$bus" 0x70 "$driver" "$channel")"
	check_reg "$bus" 0x70 0 "$value"
done <<'TABLE'
pca9548 3 0x08
pca9548 7 0x80
pca9548 -1 0x00
pca9547a 3 0x0b
pca9547a 0 0x08
pca9547a -1 0x00
TABLE
reg_set "$bus" 0x70 0 0xaa
check_eq "channel 9" -14 "$(call mux-select "$bus" 0x70 pca9548 9)"
check_reg "$bus" 0x70 0 0xaa
modprobe -r i2c-dev
modprobe -r i2c-stub

# The transfers on a logging adapter (bus 5): block chunks, retries, and a
# device behind two multiplexers.
F=/sys/kernel/debug/i2c-fake
modprobe i2c-fake names=vornplib nrs=5
modprobe i2c-dev
for a in 0x50 0x70 0x71; do echo "add 0 $a" > $F/chips; done
echo "0 0x50 0x10 0x5a" > $F/reg
# log_of: the transfers since the last clear, "<addr> <R|W> <size> <reg>"
# (size 2 byte data, 8 I2C block) and the byte count or the error.
log_of() {
	awk '{ n = ($6 == "err") ? "err" : NF - 5; print $2, $3, $4, $5, n }' $F/log
}
log_clear() {
	echo > $F/log
}

log_clear
call i2c-block-read 5 0x50 0x10 70 0 > /dev/null
check_eq "block chunks" "50 R 8 10 32
50 R 8 30 32
50 R 8 50 6" "$(log_of)"

echo "0 0x50 5 2" > $F/fail
log_clear
check_eq "readb after two failures" 90 "$(call i2c-readb 5 0x50 0x10 0)"
check_eq "attempts" "50 R 2 10 err
50 R 2 10 err
50 R 2 10 1" "$(log_of)"
echo "0 0x50 5 2" > $F/fail
log_clear
check_eq "readb without retries" -15 "$(call i2c-readb 5 0x50 0x10 0x80)"
check_eq "one attempt" "50 R 2 10 err" "$(log_of)"
echo "0 0x50 0 0" > $F/fail

log_clear
check_eq "read behind two multiplexers" 90 \
	"$(call dev-readb 5 0x50 0x10 0 0x70 pca9548 2 0x71 pca9547a 5)"
check_eq "frame" "70 W 2 00 1
71 W 2 00 1
50 R 2 10 1
71 W 2 00 1
70 W 2 00 1" "$(log_of)"
echo "0 0x70 0x00" > $F/reg
check_eq "first multiplexer after the frame" 0x00 "$(cat $F/reg)"
log_clear
check_eq "read without deselection" 90 \
	"$(call dev-readb 5 0x50 0x10 0x08 0x70 pca9548 2 0x71 pca9547a 5)"
check_eq "frame without deselection" "70 W 2 00 1
71 W 2 00 1
50 R 2 10 1" "$(log_of)"
echo "0 0x70 0x00" > $F/reg
check_eq "first multiplexer's channel 2" 0x04 "$(cat $F/reg)"
echo "0 0x71 0x00" > $F/reg
check_eq "second multiplexer's channel 5" 0x0d "$(cat $F/reg)"
# A multiplexer that fails: no transfer to the device.
echo "0 0x71 5 1" > $F/fail
log_clear
check_eq "read behind a failing multiplexer" -15 \
	"$(call dev-readb 5 0x50 0x10 0 0x70 pca9548 2 0x71 pca9547a 5)"
check_eq "frame cut short" "70 W 2 00 1
71 W 2 00 err" "$(log_of)"
modprobe -r i2c-dev
modprobe -r i2c-fake
