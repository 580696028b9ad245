# qemu's DMI identity is no AG7648: loading fails and registers nothing.
. /usr/lib/vmtest/lib.sh

if modprobe ag7648-i2c-setup 2>/tmp/err; then
	fail "loaded on a machine that is no AG7648"
fi
grep -q "No such device" /tmp/err || fail "unexpected error: $(cat /tmp/err)"
module_loaded ag7648-i2c-setup && fail "module stayed loaded"
[ ! -e /sys/bus/platform/devices/i2c-mux-cpld.1 ] || fail "mux device left"
true
