# Transceiver signals of the uplink ports, bitmaps, version and register
# access against the emulated registers.
. /usr/lib/vmtest/lib.sh

modprobe i2c-stub chip_addr=0x60
modprobe i2c-dev
modprobe as4630te-cpld
bus="$(stub_bus)"
i2c_new "$bus" as4630_54te_cpld 0x60
c="$(i2c_dir "$bus" 0x60)"

check_eq "port attributes" 22 "$(ls "$c" | grep -c '^module_[a-z_]*_[0-9]*$')"
for f in module_present_48 module_present_55 module_tx_disable_53 \
	 module_rx_los_53 module_tx_fault_53 module_lpmode_52 module_reset_52; do
	[ ! -e "$c/$f" ] || fail "$c/$f exists"
done

# signal, port, register, bit, active low
while read -r sig port reg bit low; do
	[ -n "$sig" ] || continue
	case "$sig" in
	tx_disable|lpmode|reset)
		check_control_bit "$c/module_${sig}_$port" "$bus" 0x60 "$reg" "$bit" "$low" ;;
	*)
		check_signal_bit "$c/module_${sig}_$port" "$bus" 0x60 "$reg" "$bit" "$low" ;;
	esac
done <<'TABLE'
rx_los     49 0x05 4 0
rx_los     50 0x05 0 0
rx_los     51 0x06 4 0
rx_los     52 0x06 0 0
tx_fault   49 0x05 5 0
tx_fault   50 0x05 1 0
tx_fault   51 0x06 5 0
tx_fault   52 0x06 1 0
present    49 0x05 6 1
present    50 0x05 2 1
present    51 0x06 6 1
present    52 0x06 2 1
present    53 0x21 0 1
present    54 0x21 4 1
tx_disable 49 0x05 7 0
tx_disable 50 0x05 3 0
tx_disable 51 0x06 7 0
tx_disable 52 0x06 3 0
lpmode     53 0x21 2 0
lpmode     54 0x21 6 0
reset      53 0x21 3 1
reset      54 0x21 7 1
TABLE

# Bitmaps: bit k is port 49 + k.
reg_set "$bus" 0x60 0x05 0xbf	# 49 present
reg_set "$bus" 0x60 0x06 0xfb	# 52 present
reg_set "$bus" 0x60 0x21 0xef	# 54 present
check_read "$c/module_present_all" '29\n'
reg_set "$bus" 0x60 0x05 0x00
reg_set "$bus" 0x60 0x06 0x00
reg_set "$bus" 0x60 0x21 0x00
check_read "$c/module_present_all" '3f\n'
reg_set "$bus" 0x60 0x05 0x10	# 49 loss
reg_set "$bus" 0x60 0x06 0x01	# 52 loss
check_read "$c/module_rx_los_all" '09\n'
reg_set "$bus" 0x60 0x05 0xee
reg_set "$bus" 0x60 0x06 0xee
check_read "$c/module_rx_los_all" '00\n'

reg_set "$bus" 0x60 0x01 0x0c
check_read "$c/version" '12\n'
write_ok "$c/access" '0x04 0xe4'
check_reg "$bus" 0x60 0x04 0xe4
check_write "$c/access" '0x04 0x1e4' '!EINVAL'
check_write "$c/module_reset_53" '' 0

i2c_delete "$bus" 0x60
modprobe -r as4630te-cpld
modprobe -r i2c-dev
modprobe -r i2c-stub
