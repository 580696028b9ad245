# A CPLD that does not answer: every attribute transfer is tried ten times
# with pauses and then fails with the bus error; version is read once; a
# failed read never turns into a written value. Unloading with bound devices
# takes every attribute away.
. /usr/lib/vmtest/lib.sh

modprobe i2c-stub chip_addr=0x61
modprobe as5835-cpld
bus="$(stub_bus)"
i2c_new "$bus" as5835_54x_cpld2 0x71
i2c_new "$bus" as5835_54x_cpld3 0x61
dead="$(i2c_dir "$bus" 0x71)"

smbus_trace_on
got="$(vmtest-io read "$dead/module_present_1")"
smbus_trace_off
case "$got" in '!E'*) ;; *) fail "dead CPLD read gave '$got'" ;; esac
check_eq "read attempts" 10 "$(smbus_trace_count 0x71 smbus_read)"
# The pauses between attempts: the last attempt starts at least 9 x 60 ms
# after the first.
first="$(grep ' smbus_read: ' "$TRACE/trace" | head -n1 | sed 's/.* \([0-9.]*\): smbus_read.*/\1/')"
last="$(grep ' smbus_read: ' "$TRACE/trace" | tail -n1 | sed 's/.* \([0-9.]*\): smbus_read.*/\1/')"
awk -v a="$first" -v b="$last" 'BEGIN { exit !(b - a >= 0.54) }' ||
	fail "attempts from $first to $last are not 60 ms apart"

smbus_trace_on
check_eq "failed read-modify-write" "$got" "$(vmtest-io write "$dead/module_tx_disable_1" 1)"
check_eq "version of a dead CPLD" "$got" "$(vmtest-io read "$dead/version")"
got_all="$(vmtest-io read "$dead/module_present_all")"
smbus_trace_off
check_eq "bitmap of a dead CPLD" "$got" "$got_all"
check_eq "writes after failed reads" 0 "$(smbus_trace_count 0x71 smbus_write)"
# 10 for the store, 1 for version, 10 for the first bitmap register only
check_eq "read attempts" 21 "$(smbus_trace_count 0x71 smbus_read)"

smbus_trace_on
check_eq "access to a dead CPLD" "$got" "$(vmtest-io write "$dead/access" '0x01 0x02')"
smbus_trace_off
check_eq "write attempts" 10 "$(smbus_trace_count 0x71 smbus_write)"

# Unloading the driver unbinds every device and removes its attributes.
live="$(i2c_dir "$bus" 0x61)"
[ -e "$live/module_present_49" ] || fail "no attributes on the live CPLD"
modprobe -r as5835-cpld
[ ! -e "$live/module_present_49" ] || fail "attributes left after unload"
[ ! -e "$live/version" ] || fail "attributes left after unload"
[ ! -e "$live/driver" ] || fail "device still bound after unload"
! grep -q as5835_54x_cpld /proc/kallsyms || fail "symbols left after unload"

# Loading again binds the devices that are still there.
modprobe as5835-cpld
[ -e "$live/module_present_49" ] || fail "not bound again after reload"
grep -q ' as5835_54x_cpld_read' /proc/kallsyms || fail "read not exported"
grep -q ' as5835_54x_cpld_write' /proc/kallsyms || fail "write not exported"
i2c_delete "$bus" 0x61
i2c_delete "$bus" 0x71
modprobe -r as5835-cpld
modprobe -r i2c-stub
