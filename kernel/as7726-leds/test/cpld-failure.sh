# A CPLD that does not answer: the LEDs show the modes of the last register
# value read (all bits 0 before the first read), also after a set that
# wrote another mode; a set writes nothing; the next read tries again.
. /usr/lib/vmtest/lib.sh

L=/sys/class/leds/accton_as7726_32x_led
modprobe i2c-fake
fake_chips 0 0x60
bus="$(i2c_bus_named "i2c-fake 0")"

# Loc 0 and diag 1 in the register, which is never read: the LEDs show
# the modes of all bits 0.
fake_reg_set 0 0x60 0x41 0x82
fake_chip_fails 0x60
i2c_new "$bus" as7726_32x_cpld1 0x60
modprobe as7726-leds
check_led_modes "$L" "diag=0 loc=4"
write_ok "$L::loc/brightness" 0
check_fake_reg 0 0x60 0x41 0x82
check_led_modes "$L" "diag=0 loc=4"

# Read once, then set other modes: without the CPLD the LEDs show the
# modes of that read, not those written.
fake_chip_answers 0x60
check_led_modes "$L" "diag=1 loc=0"
write_ok "$L::loc/brightness" 4
write_ok "$L::diag/brightness" 3
check_fake_reg 0 0x60 0x41 0x01
fake_chip_fails 0x60
check_led_modes "$L" "diag=1 loc=0"

fake_chip_answers 0x60
check_led_modes "$L" "diag=3 loc=4"

i2c_delete "$bus" 0x60
modprobe -r as7726-leds
! module_loaded as7726-cpld || modprobe -r as7726-cpld
modprobe -r i2c-fake
