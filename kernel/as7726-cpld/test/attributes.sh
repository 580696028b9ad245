# Transceiver signals, bitmaps, version and register access of the three
# CPLDs against the emulated registers.
. /usr/lib/vmtest/lib.sh

modprobe i2c-stub chip_addr=0x60,0x62,0x64
modprobe i2c-dev
modprobe as7726-cpld
bus="$(stub_bus)"
i2c_new "$bus" as7726_32x_cpld1 0x60
i2c_new "$bus" as7726_32x_cpld2 0x62
i2c_new "$bus" as7726_32x_cpld3 0x64
c1="$(i2c_dir "$bus" 0x60)"
c2="$(i2c_dir "$bus" 0x62)"
c3="$(i2c_dir "$bus" 0x64)"

for c in "$c2" "$c3"; do
	[ -e "$c/version" ] && [ -e "$c/access" ] || fail "$c lacks version or access"
	[ ! -e "$c/module_present_all" ] || fail "$c has port attributes"
	[ ! -e "$c/module_present_1" ] || fail "$c has port attributes"
done
check_eq "CPLD 1 port attributes" 38 "$(ls "$c1" | grep -c '^module_[a-z_]*_[0-9]*$')"
for f in module_present_35 module_tx_disable_32 module_rx_los_32 \
	 module_tx_fault_1 module_reset_1 module_lpmode_1; do
	[ ! -e "$c1/$f" ] || fail "$c1/$f exists"
done

# signal, first port, last port, register, first bit, active low
while read -r sig first last reg shift low; do
	[ -n "$sig" ] || continue
	for port in $first $last; do
		bit=$((shift + port - first))
		if [ "$sig" = tx_disable ]; then
			check_control_bit "$c1/module_${sig}_$port" "$bus" 0x60 "$reg" "$bit" "$low"
		else
			check_signal_bit "$c1/module_${sig}_$port" "$bus" 0x60 "$reg" "$bit" "$low"
		fi
	done
done <<'TABLE'
present     1  8 0x30 0 1
present     9 16 0x31 0 1
present    17 24 0x32 0 1
present    25 32 0x33 0 1
present    33 34 0x50 0 1
tx_disable 33 34 0x49 0 0
rx_los     33 34 0x50 2 0
TABLE

for v in 2 -1 "1\n"; do
	reg_set "$bus" 0x60 0x49 0x00
	write_ok "$c1/module_tx_disable_34" "$v"
	check_reg "$bus" 0x60 0x49 0x02
done
check_write "$c1/module_tx_disable_34" a '!EINVAL'
check_reg "$bus" 0x60 0x49 0x02

reg_set "$bus" 0x60 0x30 0xfe
reg_set "$bus" 0x60 0x31 0xff
reg_set "$bus" 0x60 0x32 0x00
reg_set "$bus" 0x60 0x33 0x7f
reg_set "$bus" 0x60 0x50 0xf6
check_read "$c1/module_present_all" '01 00 ff 80 01\n'
check_read "$c1/module_rx_los_all" '00 00 00 00 01\n'
reg_set "$bus" 0x60 0x50 0x0c
check_read "$c1/module_rx_los_all" '00 00 00 00 03\n'
reg_set "$bus" 0x60 0x50 0xf3
check_read "$c1/module_rx_los_all" '00 00 00 00 00\n'

for c in 0x60 0x62 0x64; do reg_set "$bus" $c 0x01 $c; done
check_read "$c1/version" '96\n'
check_read "$c2/version" '98\n'
check_read "$c3/version" '100\n'

write_ok "$c3/access" '0x20 0xab'
check_reg "$bus" 0x64 0x20 0xab
for v in '0x20 0x100' '0x1ff 0x01' '20 ab' '0x20'; do
	check_write "$c3/access" "$v" '!EINVAL'
done
check_reg "$bus" 0x64 0x20 0xab

i2c_delete "$bus" 0x64
i2c_delete "$bus" 0x62
i2c_delete "$bus" 0x60
modprobe -r as7726-cpld
modprobe -r i2c-dev
modprobe -r i2c-stub
