# How the transport reaches the board's CPLD driver, with either kind of
# export: to every module, as the board's CPLD drivers export
# (as4630pe-poe-emu), and to GPL modules only (as4630pe-poe-emu-gpl).
# Loaded before the transport, the CPLD driver switches the supply and
# cannot go while the transport is loaded. Loaded after it, it is not
# found: the probe is refused with a clear message and sends nothing, until
# the transport is loaded again.
. /usr/lib/vmtest/lib.sh

E=/sys/kernel/debug/as4630pe-poe-emu
supply() {
	echo 0x18 > $E/cpld
	cat $E/cpld
}
# probed CASE: the controller at 0x20 is bound and its supply is on
probed() {
	check_bound "$(i2c_dir $bus 0x20)" as4630_54pe_poe_mcu
	[ -d /sys/kernel/debug/$bus-0020 ] || fail "$1: no debugfs directory"
	check_eq "$1: supply" 0xa5 "$(supply)"
}

for cpld in as4630pe-poe-emu as4630pe-poe-emu-gpl; do
	m=$(echo $cpld | tr - _)

	# The CPLD driver first, as the board's start-up loads it.
	modprobe $cpld
	insmod_only as4630pe-poe-mcu
	bus=$(i2c_bus_named "PoE MCU emulator")
	echo "0x18 0xa4" > $E/cpld
	i2c_new $bus as4630_54pe_poe_mcu 0x20
	probed "$cpld first"
	[ -e /sys/module/$m/holders/as4630pe_poe_mcu ] ||
		fail "$cpld first: not held by the transport"
	i2c_delete $bus 0x20
	check_eq "$cpld first: supply after removal" 0xa4 "$(supply)"
	rmmod as4630pe_poe_mcu $m

	# The transport first: it does not see the CPLD driver loaded after it.
	modprobe psemcu
	insmod_only as4630pe-poe-mcu
	modprobe $cpld
	bus=$(i2c_bus_named "PoE MCU emulator")
	echo "0x18 0xa4" > $E/cpld
	echo > $E/log
	i2c_new $bus as4630_54pe_poe_mcu 0x20
	dmesg | tail -3 | grep -q "as4630_54pe_poe_mcu $bus-0020: error -ENODEV: no AS4630-54PE CPLD driver was loaded before this module" ||
		fail "$cpld after: probe not refused with -ENODEV and its reason"
	check_unbound "$(i2c_dir $bus 0x20)"
	[ ! -e /sys/kernel/debug/$bus-0020 ] || fail "$cpld after: debugfs directory"
	check_eq "$cpld after: requests" "" "$(cat $E/log)"
	check_eq "$cpld after: supply" 0xa4 "$(supply)"
	# Loaded again, the transport finds it and binds the waiting device.
	rmmod as4630pe_poe_mcu
	insmod_only as4630pe-poe-mcu
	probed "$cpld, transport reloaded"
	i2c_delete $bus 0x20
	rmmod as4630pe_poe_mcu $m
done
rmmod psemcu
