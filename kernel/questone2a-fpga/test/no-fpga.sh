# Without the FPGA on the PCI bus, loading fails with -ENODEV and leaves
# nothing registered.
. /usr/lib/vmtest/lib.sh

if modprobe questone2a-fpga 2>/tmp/err; then
	fail "loaded without an FPGA"
fi
grep -q "No such device" /tmp/err || fail "unexpected error: $(cat /tmp/err)"
module_loaded questone2a-fpga && fail "module stayed loaded"
for p in /sys/bus/pci/drivers/questone2a_fpga_pci /sys/class/questone2a_fpga \
	 /sys/devices/platform/questone2a /dev/fwupgrade; do
	[ ! -e $p ] || fail "$p left behind"
done
grep -q fwupgrade /proc/devices && fail "character device left registered"
true
