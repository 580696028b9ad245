# The shipped module on qemu (no CPLD behind the ports): the device and its
# attributes, value formats, refusals that never reach a port outside the
# CPLD, and a clean unload.
. /usr/lib/vmtest/lib.sh

S=/sys/devices/platform/sys_cpld
modprobe questone2a-lpc-cpld
check_eq "attributes" "dump getreg scratch setreg sys_led sys_led_color version" \
	"$(cd $S && ls dump getreg scratch setreg sys_led sys_led_color version | tr '\n' ' ' | sed 's/ $//')"
check_eq "modes" "444 644 644 200 644 644 444" \
	"$(cd $S && stat -c %a dump getreg scratch setreg sys_led sys_led_color version | tr '\n' ' ' | sed 's/ $//')"
check_eq "dump size" 119 "$(stat -c %s $S/dump)"
for f in version scratch getreg; do
	vmtest-io read $S/$f | grep -qx '0x[0-9a-f][0-9a-f]\\n' || fail "$f format"
done

for bad in 0x80 0xa0ff 0xa200 0x1a100 zz ''; do
	[ -z "$bad" ] || check_write $S/getreg "$bad" '!EINVAL'
	check_write $S/setreg "$bad 0x1" '!EINVAL'
done
check_write $S/setreg 0xa101 '!EINVAL'
check_write $S/setreg '0xa101 zz' '!EINVAL'
check_write $S/scratch zz '!EINVAL'
check_write $S/sys_led blink '!EINVAL'
check_write $S/sys_led_color blue '!EINVAL'

rmmod questone2a_lpc_cpld
[ ! -e $S ] || fail "device left behind"
