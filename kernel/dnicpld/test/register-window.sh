# The AG5648's three CPLDs on bus 2: the attributes' modes, the addr/data
# register window, the shared register number, refusals and failed reads.
. /usr/lib/vmtest/lib.sh

modprobe i2c-fake names=AG5648_CPLD_bus nrs=2
fake_chips 0 0x31 0x35 0x39
modprobe dnicpld
for a in 0x31 0x35 0x39; do i2c_new 2 cpld $a; done
sys=$(i2c_dir 2 0x31)
master=$(i2c_dir 2 0x35)
slave=$(i2c_dir 2 0x39)

cpld() { fake_reg_set 0 "$@"; }
check_cpld() { check_fake_reg 0 "$@"; }

# For root alone: a read of data is a bus transfer.
for a in version addr data; do
	check_eq "mode of $a" 600 "$(stat -c %a $master/$a)"
done

# version is decimal
cpld 0x35 0x01 0x2a
check_read $master/version '42\n'

# The library's way: two hex digits without newline, then read data.
cpld 0x35 0x17 0x5a
check_write $master/addr 17 2
check_read $master/addr '0x17\n'
check_read $master/data '0x5a\n'
check_write $master/data 1f 2
check_cpld 0x35 0x17 0x1f
check_write $master/data '0x3c\n' 5
check_cpld 0x35 0x17 0x3c

# Refusals keep the register number and write nothing.
for bad in 100 '1f\n\n' 'zz' '1 2' '\n'; do
	check_write $master/addr "$bad" '!EPERM'
	check_write $master/data "$bad" '!EPERM'
done
check_read $master/addr '0x17\n'
check_cpld 0x35 0x17 0x3c

# One register number for every CPLD.
cpld 0x39 0x12 0x77
write_ok $master/addr 12
check_read $slave/data '0x77\n'
check_read $sys/addr '0x12\n'

# A CPLD that does not answer: errors, never a value.
fake_chip_fails 0x39
check_read $slave/data '!EIO'
check_read $slave/version '!EIO'
check_write $slave/data 55 '!EIO'
fake_chip_answers 0x39
check_read $slave/data '0x77\n'

for a in 0x31 0x35 0x39; do i2c_delete 2 $a; done
rmmod i2c_fake dnicpld i2c_mux
