# The AS4630-54PE PoE controller's transport: the library's start-up on the
# bus as I2C-block writes and reads with the 40 ms pause, the supply switch
# in CPLD 0x60 register 0x18, the probe refusals and their clean-up.  The
# controller and the board's CPLD driver are stand-ins (as4630pe-poe-emu).
. /usr/lib/vmtest/lib.sh

E=/sys/kernel/debug/as4630pe-poe-emu
modprobe as4630pe-poe-emu
insmod_only as4630pe-poe-mcu
bus=$(i2c_bus_named "PoE MCU emulator")
P=/sys/kernel/debug/$bus-0020

# msg BYTE...: the eleven bytes with their checksum
msg() {
	_s=0; _o=""
	for _b in "$@"; do _s=$(((_s + 0x$_b) & 255)); _o="$_o$_b "; done
	printf '%s%02x\n' "$_o" $_s
}
requests() { sed -n 's/^W //p' $E/log; }
check_cpld() {
	echo "0x18" > $E/cpld
	check_eq "CPLD register 0x18" "$1" "$(cat $E/cpld)"
}
# group_cmds SEQ OP VALUE: the port commands of the 48-port start-up
startup_groups() {
	_seq=$1; _op=$2; _v=$3
	for _g in 0 4 8 12 16 20 24 28 32 36 40 44; do
		for _ov in 00:0 10:2 13:2 1c:2 17:4 15:1; do
			[ -n "$_op" ] && _ov=$_op:$_v
			msg ${_ov%%:*} $(printf %02x $_seq) \
			    $(for _i in 0 1 2 3; do printf '%02x 0%s ' $((_g + _i)) ${_ov##*:}; done) ff
			_seq=$((_seq + 1))
			[ -z "$_op" ] || break
		done
	done
}

echo "0x18 0xa4" > $E/cpld
i2c_new $bus as4630_54pe_poe_mcu 0x20
[ -d $P ] || fail "no debugfs directory"
check_eq "start-up" "$(msg 20 00 ff ff ff ff ff ff ff ff ff)
$(msg 07 01 02 ff ff ff ff ff ff ff ff)
$(startup_groups 2)" "$(requests)"
check_eq "first request" "W 20 00 ff ff ff ff ff ff ff ff ff 17" "$(head -1 $E/log)"
check_eq "first reply" "20 00 ff 30 ff ff ff ff ff ff ff 48" \
	"$(sed -n '2s/^R [0-9]* //p' $E/log)"
# Every reply is read at least 40 ms after its request.
awk '/^R / && $2 < 40 { exit 1 }' $E/log || fail "reply read too early"
check_eq "replies" 74 "$(grep -c '^R ' $E/log)"
check_cpld 0xa5

# Removal switches the supply off and disables every port.
echo > $E/log
i2c_delete $bus 0x20
check_cpld 0xa4
check_eq "port disables" "$(startup_groups 74 00 0)" "$(requests)"
[ ! -e $P ] || fail "debugfs left behind"

# A failed CPLD read while switching on: start-up undone, probe fails.
echo 5 > $E/cpld_fail
echo > $E/log
i2c_new $bus as4630_54pe_poe_mcu 0x20
dmesg | tail -3 | grep -q "as4630_54pe_poe_mcu.*error -5" || fail "probe did not fail with -EIO"
check_eq "undo" "$(startup_groups 74 00 0)" "$(requests | tail -12)"
[ ! -e $P ] || fail "debugfs left after a failed probe"
i2c_delete $bus 0x20
echo 0 > $E/cpld_fail

# An adapter without I2C-block transfers: refused, nothing sent.
modprobe i2c-fake func=0x00180000
fbus=$(i2c_bus_named "i2c-fake 0")
echo "add 0 0x20" > /sys/kernel/debug/i2c-fake/chips
i2c_new $fbus as4630_54pe_poe_mcu 0x20
dmesg | tail -3 | grep -q "as4630_54pe_poe_mcu.*error -5" || fail "probe did not fail with -EIO"
check_eq "traffic" "" "$(cat /sys/kernel/debug/i2c-fake/log)"
i2c_delete $fbus 0x20

rmmod i2c_fake i2c_mux as4630pe_poe_mcu as4630pe_poe_emu psemcu
