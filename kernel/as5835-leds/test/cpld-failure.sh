# A CPLD that does not answer: the LEDs show the modes of the last register
# value read (all bits 0 before the first read), also after a set that
# wrote another mode; a set writes nothing; the next read tries again.
. /usr/lib/vmtest/lib.sh

L=/sys/class/leds/as5835_54x_led
modprobe i2c-fake
fake_chips 0 0x60
bus="$(i2c_bus_named "i2c-fake 0")"

# Loc 0 and diag 0 in the register, which is never read: the LEDs show
# the modes of all bits 0.
fake_reg_set 0 0x60 0x0a 0x1c
fake_chip_fails 0x60
i2c_new "$bus" as5835_54x_cpld1 0x60
modprobe as5835-leds
check_led_modes "$L" "diag=3 loc=3"
write_ok "$L::diag/brightness" 1
check_fake_reg 0 0x60 0x0a 0x1c
check_led_modes "$L" "diag=3 loc=3"

# Read once, then set other modes: without the CPLD the LEDs show the
# modes of that read, not those written.
fake_chip_answers 0x60
check_led_modes "$L" "diag=0 loc=0"
write_ok "$L::loc/brightness" 4
write_ok "$L::diag/brightness" 1
check_fake_reg 0 0x60 0x0a 0x28
fake_chip_fails 0x60
check_led_modes "$L" "diag=0 loc=0"

fake_chip_answers 0x60
check_led_modes "$L" "diag=1 loc=4"

i2c_delete "$bus" 0x60
modprobe -r as5835-leds
! module_loaded as5835-cpld || modprobe -r as5835-cpld
modprobe -r i2c-fake
