# The PSE controller library's debugfs files and messages: status, port
# status, measurements, port enabling, checksum and transport errors, the
# reset time-out and the sequence numbers.  The controller is a stand-in
# (as4630pe-poe-emu) reached through the AS4630-54PE transport.
. /usr/lib/vmtest/lib.sh

E=/sys/kernel/debug/as4630pe-poe-emu
modprobe as4630pe-poe-emu
insmod_only as4630pe-poe-mcu
bus=$(i2c_bus_named "PoE MCU emulator")
P=/sys/kernel/debug/$bus-0020

msg() {
	_s=0; _o=""
	for _b in "$@"; do _s=$(((_s + 0x$_b) & 255)); _o="$_o$_b "; done
	printf '%s%02x\n' "$_o" $_s
}
requests() { sed -n 's/^W //p' $E/log; }
last_seq() { requests | tail -1 | cut -d' ' -f2; }
send() {
	echo "$bus 0x20 $*" > $E/send
	cat $E/send
}

echo 16 > $E/ports
i2c_new $bus as4630_54pe_poe_mcu 0x20
check_eq "port directories" "$(seq 0 15 | sed 's/^/port/' | sort)" \
	"$(cd $P && ls -d port* | sort)"
for f in status port0/enable port0/status port0/measurement port15/enable; do
	[ -e $P/$f ] || fail "$f missing"
done

# status: bytes 2-10 of the system status reply; one request per reading
# (cat reads on to the end of the text).
echo > $E/log
check_read $P/status 'ff 10 ff ff ff ff ff ff ff\n'
check_eq "status via cat" "ff 10 ff ff ff ff ff ff ff" "$(cat $P/status)"
check_eq "requests of two readings" 2 "$(requests | wc -l)"
echo > $E/log
check_read $P/port5/status '05 11 22 ff ff ff ff ff ff\n'
check_eq "port status request" "$(msg 21 $(last_seq) 05 ff ff ff ff ff ff ff ff)" \
	"$(requests)"

# measurement: V I T P
for m in "800 350 180 168:51.56V\n0.350A\n50.00C\n16.8W\n" \
	 "0 0 220 0:0.00V\n0.000A\n0.00C\n0.0W\n" \
	 "65535 1234 250 9:4223.73V\n1.234A\n-37.-50C\n0.9W\n"; do
	echo "${m%%:*}" > $E/measure
	check_read $P/port2/measurement "${m#*:}"
done

# enable: only 0 or 1, a message only on a change. Anything else is
# refused with EINVAL and sends nothing: other numbers, numbers past 32 or
# 64 bits (some of them 0 or 1 in their low bits), signs, words, blanks.
check_read $P/port3/enable '0\n'
echo > $E/log
while IFS= read -r v; do
	check_write $P/port3/enable "$v" '!EINVAL'
done <<'EOF'
2
-1
010
0x2
4294967296
4294967297
0x100000000
18446744073709551616
18446744073709551617
99999999999999999999
x
1x
0x

 1
1 1
EOF
check_eq "requests of refused writes" "" "$(requests)"
check_read $P/port3/enable '0\n'
check_write $P/port3/enable '1\n' 2
check_eq "enable request" "$(msg 00 $(last_seq) 03 01 ff ff ff ff ff ff ff)" "$(requests)"
check_read $P/port3/enable '1\n'
echo > $E/log
check_write $P/port3/enable 1 1
check_eq "repeated enable" "" "$(requests)"
check_write $P/port3/enable 0x0 3
check_read $P/port3/enable '0\n'
# A failed command is accepted but leaves the flag.
echo 5 > $E/fail
check_write $P/port3/enable 1 1
check_read $P/port3/enable '0\n'

# A reply with a wrong checksum is an error.
echo 1 > $E/corrupt
check_read $P/status '!EIO'
check_read $P/status 'ff 10 ff ff ff ff ff ff ff\n'
echo 110 > $E/fail
check_read $P/port1/measurement '!ETIMEDOUT'

# psemcu_send: a time-out is success only for the reset request.
echo 110 > $E/fail
check_eq "reset" "0 00 00 00 00 00 00 00 00 00 00 00 00" "$(send -1 09)"
echo 110 > $E/fail
check_eq "status" "-110 00 00 00 00 00 00 00 00 00 00 00 00" "$(send -1 20)"
echo > $E/log
check_eq "given sequence" "0 $(msg 21 42 07 11 22 ff ff ff ff ff ff)" "$(send 66 21 07)"
check_eq "sequence byte" 42 "$(last_seq)"

# Automatic sequence numbers run 1 to 0xfd and wrap to 1.
while [ "$(last_seq)" != fd ]; do send -1 20 >/dev/null; done
send -1 20 >/dev/null
check_eq "after fd" 01 "$(last_seq)"
send -1 20 >/dev/null
check_eq "then" 02 "$(last_seq)"

i2c_delete $bus 0x20
[ ! -e $P ] || fail "debugfs left behind"

# A positive setup value adds three 0x18 requests before 0x07: index 0 and
# 1 with ten times the value, index 2 with twenty times, big-endian.
echo 4 > $E/ports
echo > $E/log
echo 300 > $E/setup_value
check_eq "setup requests" "$(msg 20 00 ff ff ff ff ff ff ff ff ff)
$(msg 18 01 00 0b b8 00 c8 ff ff ff ff)
$(msg 18 02 01 0b b8 00 c8 ff ff ff ff)
$(msg 18 03 02 17 70 00 c8 ff ff ff ff)
$(msg 07 04 02 ff ff ff ff ff ff ff ff)" "$(requests | head -5)"
echo > $E/log
echo 0 > $E/setup_value
check_eq "no setup requests" "07" "$(requests | sed -n 2p | cut -c1-2)"
rmmod as4630pe_poe_mcu as4630pe_poe_emu psemcu
