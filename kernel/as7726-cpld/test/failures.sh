# A CPLD that does not answer: attribute transfers are tried ten times and
# then fail; nothing is written after a failed read; unloading removes every
# attribute and export.
. /usr/lib/vmtest/lib.sh

modprobe i2c-stub chip_addr=0x60
modprobe as7726-cpld
bus="$(stub_bus)"
i2c_new "$bus" as7726_32x_cpld1 0x70
dead="$(i2c_dir "$bus" 0x70)"

smbus_trace_on
got="$(vmtest-io read "$dead/module_present_33")"
check_eq "failed store" "$got" "$(vmtest-io write "$dead/module_tx_disable_33" 0)"
check_eq "failed bitmap" "$got" "$(vmtest-io read "$dead/module_rx_los_all")"
check_eq "failed version" "$got" "$(vmtest-io read "$dead/version")"
smbus_trace_off
case "$got" in '!E'*) ;; *) fail "dead CPLD read gave '$got'" ;; esac
check_eq "read attempts" 31 "$(smbus_trace_count 0x70 smbus_read)"
check_eq "write attempts" 0 "$(smbus_trace_count 0x70 smbus_write)"

grep -q ' as7726_32x_cpld_read' /proc/kallsyms || fail "read not exported"
grep -q ' as7726_32x_cpld_write' /proc/kallsyms || fail "write not exported"
i2c_new "$bus" as7726_32x_cpld1 0x60
live="$(i2c_dir "$bus" 0x60)"
modprobe -r as7726-cpld
[ ! -e "$live/module_present_1" ] || fail "attributes left after unload"
! grep -q as7726_32x_cpld /proc/kallsyms || fail "symbols left after unload"
i2c_delete "$bus" 0x60
i2c_delete "$bus" 0x70
modprobe -r i2c-stub
