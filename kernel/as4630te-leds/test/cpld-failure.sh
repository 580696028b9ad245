# A CPLD that does not answer: the LEDs show the modes of the last register
# values read (all bits 0 before the first read), also after a set that
# wrote another mode; a set writes nothing; the next read tries again.
. /usr/lib/vmtest/lib.sh

L=/sys/class/leds/as4630_54te
modprobe i2c-fake
fake_chips 0 0x60
bus="$(i2c_bus_named "i2c-fake 0")"

# check_cpld_regs R30 R31: the values of registers 0x30 and 0x31.
check_cpld_regs() {
	check_fake_reg 0 0x60 0x30 "$1"
	check_fake_reg 0 0x60 0x31 "$2"
}

# Mode 1 in diag, pri and poe and 0 in stk1 and stk2, never read: the LEDs
# show the modes of all bits 0.
fake_reg_set 0 0x60 0x30 0x24
fake_reg_set 0 0x60 0x31 0x31
fake_chip_fails 0x60
i2c_new "$bus" as4630_54te_cpld 0x60
modprobe as4630te-leds
check_led_modes "$L" "diag=0 pri=0 poe=0 stk1=1 stk2=1"
write_ok "$L::stk1/brightness" 0
check_cpld_regs 0x24 0x31
check_led_modes "$L" "diag=0 pri=0 poe=0 stk1=1 stk2=1"

# Read once, then set other modes: without the CPLD the LEDs show the
# modes of that read, not those written.
fake_chip_answers 0x60
check_led_modes "$L" "diag=1 pri=1 poe=1 stk1=0 stk2=0"
write_ok "$L::pri/brightness" 2
write_ok "$L::stk2/brightness" 1
check_cpld_regs 0x28 0x21
fake_chip_fails 0x60
check_led_modes "$L" "diag=1 pri=1 poe=1 stk1=0 stk2=0"

fake_chip_answers 0x60
check_led_modes "$L" "diag=1 pri=2 poe=1 stk1=0 stk2=1"

i2c_delete "$bus" 0x60
modprobe -r as4630te-leds
! module_loaded as4630te-cpld || modprobe -r as4630te-cpld
modprobe -r i2c-fake
