# A CPLD that does not answer: the LEDs show the modes of the last register
# values read (all bits 0 before the first read), also after a set that
# wrote another mode; a set writes nothing; the next read tries again.
. /usr/lib/vmtest/lib.sh

L=/sys/class/leds/as4630_54te
F=/sys/kernel/debug/i2c-fake
modprobe i2c-fake
echo "add 0 0x60" > $F/chips
bus="$(i2c_bus_named "i2c-fake 0")"

# cpld_regs: registers 0x30 and 0x31.
cpld_regs() {
	for _r in 0x30 0x31; do
		echo "0 0x60 $_r" > $F/reg
		cat $F/reg
	done | tr '\n' ' '
}

# Mode 1 in diag, pri and poe and 0 in stk1 and stk2, never read: the LEDs
# show the modes of all bits 0.
echo "0 0x60 0x30 0x24" > $F/reg
echo "0 0x60 0x31 0x31" > $F/reg
fake_chip_fails 0x60
i2c_new "$bus" as4630_54te_cpld 0x60
modprobe as4630te-leds
check_led_modes "$L" "diag=0 pri=0 poe=0 stk1=1 stk2=1"
write_ok "$L::stk1/brightness" 0
check_eq "registers after a set without the CPLD" "0x24 0x31 " "$(cpld_regs)"
check_led_modes "$L" "diag=0 pri=0 poe=0 stk1=1 stk2=1"

# Read once, then set other modes: without the CPLD the LEDs show the
# modes of that read, not those written.
fake_chip_answers 0x60
check_led_modes "$L" "diag=1 pri=1 poe=1 stk1=0 stk2=0"
write_ok "$L::pri/brightness" 2
write_ok "$L::stk2/brightness" 1
check_eq "registers after the sets" "0x28 0x21 " "$(cpld_regs)"
fake_chip_fails 0x60
check_led_modes "$L" "diag=1 pri=1 poe=1 stk1=0 stk2=0"

fake_chip_answers 0x60
check_led_modes "$L" "diag=1 pri=2 poe=1 stk1=0 stk2=1"

i2c_delete "$bus" 0x60
modprobe -r as4630te-leds
! module_loaded as4630te-cpld || modprobe -r as4630te-cpld
modprobe -r i2c-fake
