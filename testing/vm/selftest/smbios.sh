# The group's extra qemu arguments reach the VM: here its DMI strings.
. /usr/lib/vmtest/lib.sh
check_read /sys/class/dmi/id/sys_vendor 'Vmrig\n'
check_read /sys/class/dmi/id/product_name 'Selftest\n'
