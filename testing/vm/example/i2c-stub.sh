# The rig's own example: an emulated SMBus chip answers register transfers,
# and the helpers of lib.sh see them.
. /usr/lib/vmtest/lib.sh

modprobe i2c-stub chip_addr=0x50
modprobe i2c-dev
bus="$(stub_bus)"
reg_set "$bus" 0x50 0x10 0xa5
check_reg "$bus" 0x50 0x10 0xa5
check_read /proc/sys/kernel/sysrq "$(vmtest-io read /proc/sys/kernel/sysrq)"
check_write /proc/sys/kernel/nonexistent x '!ENOENT'
modprobe -r i2c-dev
modprobe -r i2c-stub
