# The driver's register logic over emulated ports (q2a-lpc-cpld-emu, the
# shipped attribute code on an emulated 0xa100-0xa1ff): values against the
# ports, read-modify-writes of the system LED, the dump, and that no access
# ever leaves the CPLD's ports.
. /usr/lib/vmtest/lib.sh

S=/sys/devices/platform/sys_cpld
E=/sys/kernel/debug/q2a-lpc-cpld-emu
modprobe q2a-lpc-cpld-emu
port() { echo "$1 $2" > $E/port; }
check_port() {
	echo "$1" > $E/port
	check_eq "port $1" "$2" "$(cat $E/port)"
}

port 0xa100 0x1c
port 0xa101 0x00
check_read $S/version '0x1c\n'
check_read $S/getreg '0x1c\n'

write_ok $S/scratch '0x5a\n'
check_port 0xa101 0x5a
check_read $S/scratch '0x5a\n'
write_ok $S/scratch 1a5
check_port 0xa101 0xa5

port 0xa162 0x10
write_ok $S/getreg '0xa162\n'
check_read $S/getreg '0x10\n'
write_ok $S/getreg a1ff
port 0xa1ff 0x77
check_read $S/getreg '0x77\n'

write_ok $S/setreg '0xa101 0x5a'
check_port 0xa101 0x5a
write_ok $S/setreg 'a1fe 1ff\n'
check_port 0xa1fe 0xff

# state:bits 0-1, colour:bits 4-5, other bits kept
port 0xa162 0x10
write_ok $S/sys_led '4k\n'
check_port 0xa162 0x12
check_read $S/sys_led '4k\n'
check_read $S/sys_led_color 'green\n'
port 0xa162 0xcc
for sv in on:0xcc 1k:0xcd 4k:0xce off:0xcf; do
	write_ok $S/sys_led ${sv%%:*}
	check_port 0xa162 ${sv##*:}
	check_read $S/sys_led "${sv%%:*}\\n"
done
for cv in both:0xcf green:0xdf yellow:0xef off:0xff; do
	write_ok $S/sys_led_color ${cv%%:*}
	check_port 0xa162 ${cv##*:}
	check_read $S/sys_led_color "${cv%%:*}\\n"
done
check_write $S/sys_led_color blue '!EINVAL'
check_port 0xa162 0xff

# The dump: one read per port from 0xa100.
i=0
while [ $i -lt 119 ]; do port $((0xa100 + i)) $(((i * 7 + 3) & 255)); i=$((i + 1)); done
echo 0 > $E/reads
dd if=$S/dump of=/tmp/dump bs=512 2>/dev/null
check_eq "dump reads" 119 "$(cat $E/reads)"
check_eq "dump bytes" 119 "$(stat -c %s /tmp/dump)"
check_eq "dump content" "$(i=0; while [ $i -lt 119 ]; do printf '%02x' $(((i * 7 + 3) & 255)); i=$((i + 1)); done)" \
	"$(od -An -v -tx1 /tmp/dump | tr -d ' \n')"
check_eq "dump tail" "$(printf '%02x' $(((118 * 7 + 3) & 255)))" \
	"$(dd if=$S/dump bs=1 skip=118 2>/dev/null | od -An -tx1 | tr -d ' \n')"

# Ports outside the CPLD are refused before any access.
for bad in 0x80 0xa0ff 0xa200 0x1a100; do
	check_write $S/getreg $bad '!EINVAL'
	check_write $S/setreg "$bad 0x1" '!EINVAL'
done
check_read $S/getreg '0x77\n'
check_eq "stray accesses" 0 "$(cat $E/stray)"

rmmod q2a_lpc_cpld_emu
[ ! -e $S ] || fail "device left behind"
