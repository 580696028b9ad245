# Transceiver signals, bitmaps, version and register access of the three
# CPLDs against the emulated registers.
. /usr/lib/vmtest/lib.sh

modprobe i2c-stub chip_addr=0x60,0x61,0x62
modprobe i2c-dev
modprobe as5835-cpld
bus="$(stub_bus)"
i2c_new "$bus" as5835_54x_cpld1 0x60
i2c_new "$bus" as5835_54x_cpld2 0x61
i2c_new "$bus" as5835_54x_cpld3 0x62
c1="$(i2c_dir "$bus" 0x60)"
c2="$(i2c_dir "$bus" 0x61)"
c3="$(i2c_dir "$bus" 0x62)"

# Which attributes each CPLD has.
for f in version access; do
	for c in "$c1" "$c2" "$c3"; do
		[ -e "$c/$f" ] || fail "$c/$f missing"
	done
done
[ ! -e "$c1/module_present_all" ] || fail "CPLD 1 has port attributes"
[ ! -e "$c1/module_present_1" ] || fail "CPLD 1 has port attributes"
check_eq "CPLD 2 port attributes" 152 "$(ls "$c2" | grep -c '^module_[a-z_]*_[0-9]*$')"
check_eq "CPLD 3 port attributes" 58 "$(ls "$c3" | grep -c '^module_[a-z_]*_[0-9]*$')"

# signal, CPLD address, first port, last port, register, active low
while read -r sig addr first last reg low; do
	[ -n "$sig" ] || continue
	if [ "$addr" = 0x61 ]; then dir="$c2"; else dir="$c3"; fi
	for port in $first $last; do
		bit=$((port - first))
		case "$sig" in
		tx_disable|lpmode|reset)
			check_control_bit "$dir/module_${sig}_$port" "$bus" "$addr" "$reg" "$bit" "$low" ;;
		*)
			check_signal_bit "$dir/module_${sig}_$port" "$bus" "$addr" "$reg" "$bit" "$low" ;;
		esac
	done
done <<'TABLE'
present    0x61  1  8 0x08 1
present    0x61  9 16 0x09 1
present    0x61 17 24 0x0a 1
present    0x61 25 32 0x0b 1
present    0x61 33 38 0x0c 1
tx_disable 0x61  1  8 0x12 0
tx_disable 0x61  9 16 0x13 0
tx_disable 0x61 17 24 0x14 0
tx_disable 0x61 25 32 0x15 0
tx_disable 0x61 33 38 0x16 0
rx_los     0x61  1  8 0x17 0
rx_los     0x61  9 16 0x18 0
rx_los     0x61 17 24 0x19 0
rx_los     0x61 25 32 0x1a 0
rx_los     0x61 33 38 0x1b 0
tx_fault   0x61  1  8 0x0d 0
tx_fault   0x61  9 16 0x0e 0
tx_fault   0x61 17 24 0x0f 0
tx_fault   0x61 25 32 0x10 0
tx_fault   0x61 33 38 0x11 0
present    0x62 39 46 0x06 1
present    0x62 47 48 0x07 1
present    0x62 49 54 0x14 1
tx_disable 0x62 39 46 0x0c 0
tx_disable 0x62 47 48 0x0d 0
rx_los     0x62 39 46 0x0f 0
rx_los     0x62 47 48 0x10 0
tx_fault   0x62 39 46 0x09 0
tx_fault   0x62 47 48 0x0a 0
lpmode     0x62 49 54 0x16 0
reset      0x62 49 54 0x15 1
TABLE

# Ports past a CPLD's range do not exist.
for f in module_present_39 module_tx_disable_39; do
	[ ! -e "$c2/$f" ] || fail "$c2/$f exists"
done
for f in module_present_38 module_tx_disable_49 module_rx_los_49 \
	 module_tx_fault_49 module_lpmode_48 module_reset_48 module_present_55; do
	[ ! -e "$c3/$f" ] || fail "$c3/$f exists"
done

# Store parsing: any non-zero decimal sets, text is refused untouched.
for v in 2 -1 "+7" "1\n"; do
	reg_set "$bus" 0x61 0x12 0x00
	write_ok "$c2/module_tx_disable_1" "$v"
	check_reg "$bus" 0x61 0x12 0x01
done
reg_set "$bus" 0x61 0x12 0x5a
for v in x 1x 0x1 99999999999999999999; do
	vmtest-io write "$c2/module_tx_disable_1" "$v" | grep -q '^!E' ||
		fail "'$v' accepted by module_tx_disable_1"
done
check_reg "$bus" 0x61 0x12 0x5a
check_write "$c3/module_reset_49" x '!EINVAL'

# All-port bitmaps: presence inverted, receive loss as read.
for r in 0x08 0x09 0x0a 0x0b; do reg_set "$bus" 0x61 $r 0xff; done
reg_set "$bus" 0x61 0x08 0xfe
reg_set "$bus" 0x61 0x0b 0x7f
reg_set "$bus" 0x61 0x0c 0xc0
check_read "$c2/module_present_all" '01 00 00 80 3f\n'
reg_set "$bus" 0x61 0x17 0x12
reg_set "$bus" 0x61 0x18 0x34
reg_set "$bus" 0x61 0x19 0x56
reg_set "$bus" 0x61 0x1a 0x78
reg_set "$bus" 0x61 0x1b 0xff
check_read "$c2/module_rx_los_all" '12 34 56 78 3f\n'
# CPLD 3 with modules only in ports 47 and 49.
reg_set "$bus" 0x62 0x06 0xff
reg_set "$bus" 0x62 0x07 0xfe
reg_set "$bus" 0x62 0x14 0xfe
check_read "$c3/module_present_all" '00 05\n'
reg_set "$bus" 0x62 0x07 0xff
reg_set "$bus" 0x62 0x14 0xc0
check_read "$c3/module_present_all" '00 fc\n'
reg_set "$bus" 0x62 0x0f 0xa5
reg_set "$bus" 0x62 0x10 0xff
check_read "$c3/module_rx_los_all" 'a5 03\n'

# Version.
for c in 0x60 0x61 0x62; do
	reg_set "$bus" $c 0x01 0x17
done
check_read "$c1/version" '23\n'
check_read "$c3/version" '23\n'

# Raw register writes: both numbers in 0x form, each at most 0xff.
write_ok "$c2/access" '0x12 0x34'
check_reg "$bus" 0x61 0x12 0x34
write_ok "$c1/access" '0xff 0x00\n'
check_reg "$bus" 0x60 0xff 0x00
reg_set "$bus" 0x61 0x12 0x00
for v in '0x12 0x100' '0x100 0x12' '12 34' '0x12' '0x12 34' 'x' \
	 '0x100000012 0x34' '0x12 0x10000000034'; do
	check_write "$c2/access" "$v" '!EINVAL'
done
check_reg "$bus" 0x61 0x12 0x00
[ ! -r "$c2/access" ] || [ "$(stat -c %a "$c2/access")" = 200 ] ||
	fail "access is readable"

i2c_delete "$bus" 0x62
i2c_delete "$bus" 0x61
i2c_delete "$bus" 0x60
modprobe -r as5835-cpld
modprobe -r i2c-dev
modprobe -r i2c-stub
