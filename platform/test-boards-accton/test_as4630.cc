// AS4630-54PE and AS4630-54TE libraries over a fake sysfs of their board.
// Both run the same tables; where the boards differ the case says how.
#include "board_lib.h"
#include "fake_sys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace boards_test;

namespace {

// Loads the library of one AS4630 board, points it at a temporary tree of attribute files and
// checks what it returns and writes back. Fixture setup builds a healthy board: three running
// chassis fans, mid-range temperatures and two powered supplies. A test then changes a few
// attributes, calls the library and compares return codes, records, files, shell commands or log
// text. The tree is the channel between test and library, so a value the library writes, such as
// the fan duty, is still there for its next call. Expectations that differ by board branch on the
// variant flag.
const std::string dev = "bus/i2c/devices/";
// Built from dev during static initialisation, so it has to stay below it in this file.
const std::string cpld = dev + "3-0060/";

// One run of the suite: name becomes the test suffix, lib is the library to load, and te picks the
// expected results where the two boards differ.
struct Variant {
	const char *name;
	const char *lib;
	bool te;
};

class As4630 : public ::testing::TestWithParam<Variant> {
protected:
	void SetUp() override
	{
		// The tree has to exist before the library is loaded, because BoardLib is given its root.
		sys = std::make_unique<FakeSys>();
		lib = std::make_unique<BoardLib>(GetParam().lib, sys->root());
		// The fan attributes are reached through the adapter's directory too.
		sys->put_int(cpld + "version", 5);
		// The library reads fan attributes under i2c-3/3-0060, as the paths in LogLines show,
		// while the tests write to 3-0060. The link makes both paths reach the same files.
		sys->link(dev + "i2c-3/3-0060", "../3-0060");
		for (int f = 1; f <= 3; f++)
			put_fan(f, 1, 0, 1, 8000);
		sys->put_int(cpld + "fan_duty_cycle_percentage", 50);
		const char *sensors[] = { "24-004b", "25-004a", "14-0048" };
		for (const char *s : sensors)
			sys->put_int(dev + s + "/hwmon/hwmon4/temp1_input", 40000);
		for (int c : { 1, 4, 8, 10 })
			sys->put_int("devices/platform/coretemp.0/hwmon/hwmon0/temp" +
					     std::to_string(c) + "_input",
				     35000 + c);
		// Each board starts with a model its own library recognises; PsuRecords shows that
		// YM-2651Y is known on the 54PE and YM-1151D-A03R on the 54TE.
		put_psu(1, te() ? "YM-1151D-A03R" : "YM-2651Y");
		put_psu(2, te() ? "YM-1151D-A03R" : "YM-2651Y");
	}

	bool te() const { return GetParam().te; }

	void put_fan(int f, int present, int fault, int direction, int rpm)
	{
		std::string n = std::to_string(f);
		sys->put_int(cpld + "fan_present_" + n, present);
		sys->put_int(cpld + "fan_fault_" + n, fault);
		sys->put_int(cpld + "fan_direction_" + n, direction);
		sys->put_int(cpld + "fan_speed_rpm_" + n, rpm);
	}

	static std::string eeprom(int pid) { return dev + (pid == 1 ? "10-0050/" : "11-0051/"); }
	static std::string pmbus(int pid) { return dev + (pid == 1 ? "10-0058/" : "11-0059/"); }

	// Rewrites a supply completely, so a later call also undoes single attributes changed by a
	// test, such as a fan fault. The model goes into both the EEPROM and the PMBus directory, and
	// the text values end in a newline that the library has to strip.
	void put_psu(int pid, const std::string &model, int present = 1, int power_good = 1)
	{
		sys->put_int(eeprom(pid) + "psu_present", present);
		sys->put_int(eeprom(pid) + "psu_power_good", power_good);
		sys->put(eeprom(pid) + "psu_model_name", model + "\n");
		sys->put(pmbus(pid) + "psu_mfr_model", model + "\n");
		sys->put(eeprom(pid) + "psu_serial_number", "SN4630000000000042\n");
		const char *readings[] = { "psu_v_in", "psu_v_out", "psu_i_in", "psu_i_out", "psu_p_in", "psu_p_out" };
		// The values run from 1000 to 6000 in array order, so a mixed-up reading shows at once:
		// output voltage has to come back as 2000 and input power as 5000.
		for (int i = 0; i < 6; i++)
			sys->put_int(pmbus(pid) + readings[i], 1000 * (i + 1));
		sys->put_int(pmbus(pid) + "psu_fan1_fault", 0);
		sys->put_int(pmbus(pid) + "psu_fan1_speed_rpm", 7650);
		sys->put_int(pmbus(pid) + "psu_fan_duty_cycle_percentage", 0);
		sys->put_int(pmbus(pid) + "hwmon/hwmon7/psu_temp1_input", 31000 + pid);
	}

	void set_sensors(int t2, int t3, int t4)
	{
		sys->put_int(dev + "24-004b/hwmon/hwmon4/temp1_input", t2);
		sys->put_int(dev + "25-004a/hwmon/hwmon4/temp1_input", t3);
		sys->put_int(dev + "14-0048/hwmon/hwmon4/temp1_input", t4);
	}

	// Reads the attribute the library writes, so it gives the duty left by the latest policy step
	// or percentage call.
	int duty() const { return sys->get_int(cpld + "fan_duty_cycle_percentage"); }

	// Declared before lib so that it is destroyed after it; the library works on this tree.
	std::unique_ptr<FakeSys> sys;
	std::unique_ptr<BoardLib> lib;
};

// Only the AS4630-54PE library offers the LED step, to refuse it.
TEST_P(As4630, LedStep)
{
	EXPECT_EQ(lib->sym("vornp_sysi_platform_manage_leds") == nullptr, te());
}

TEST_P(As4630, ChassisFans)
{
	// In the status, 0x1 is present, 0x2 failed, 0x4 direction 0 and 0x8 direction 1. A present,
	// failed fan with direction 1 thus gives 0x1 + 0x2 + 0x8 = 0xb. An absent fan reports zero
	// speed and percentage but keeps its capabilities.
	struct Case {
		int present, fault, direction, rpm;
		uint32_t status;
	} cases[] = {
		{ 0, 0, 0, 0, 0x0 }, { 1, 0, 1, 9000, 0x9 }, { 1, 0, 0, 9000, 0x5 }, { 1, 1, 1, 0, 0xb },
	};
	sys->put_int(cpld + "fan_duty_cycle_percentage", 62);
	for (const Case &c : cases) {
		put_fan(2, c.present, c.fault, c.direction, c.rpm);
		vornp_fan_info_t fi;
		ASSERT_EQ(lib->fan_info(fan_id(2), &fi), 0);
		EXPECT_EQ(fi.status, c.status);
		EXPECT_EQ(fi.rpm, c.present ? c.rpm : 0);
		EXPECT_EQ(fi.percentage, c.present ? 62 : 0);
		EXPECT_EQ(fi.caps, 0x38u);
		EXPECT_EQ(fi.mode, -1);
	}
	sys->remove(cpld + "fan_speed_rpm_2");
	vornp_fan_info_t fi;
	EXPECT_EQ(lib->fan_info(fan_id(2), &fi), -13);
	// Fans 1 to 3 are in the chassis and 4 and 5 in the supplies, so 6 is out of range. An id of
	// another type is refused with the same code even when its number would fit.
	EXPECT_EQ(lib->fan_info(fan_id(6), &fi), -12);
	EXPECT_EQ(lib->fan_info(psu_id(1), &fi), -12);
}

TEST_P(As4630, PsuFans)
{
	// The airflow bits come from the supply models, not from a direction attribute. Both slots
	// count: with an unknown "X" in slot 1, YPEB1200AM in slot 2 still gives fan 4 the status 0x5
	// on the 54PE. With no known model, just the present bit is left.
	struct Case {
		const char *model1, *model2;
		uint32_t pe_status, te_status;
	} cases[] = {
		{ "YM-2651Y", "YM-2651Y", 0x5, 0x1 },        // 54TE: too short for its models
		{ "FSH082-610G", "X", 0x5, 0x1 },
		{ "YM-1151D-A03R", "X", 0x1, 0x9 },
		{ "YM-1151F-A01R", "X", 0x1, 0x9 },
		{ "X", "YPEB1200AM", 0x5, 0x1 },
		{ "X", "YM-1151X-B01R", 0x1, 0x5 },
		{ "X", "X", 0x1, 0x1 },
	};
	for (const Case &c : cases) {
		put_psu(1, c.model1);
		put_psu(2, c.model2);
		// Has to follow put_psu, which clears the fault. It adds 0x2 to the expected status in
		// each row.
		sys->put_int(pmbus(1) + "psu_fan1_fault", 1);
		vornp_fan_info_t fi;
		ASSERT_EQ(lib->fan_info(fan_id(4), &fi), 0);
		EXPECT_EQ(fi.status, (te() ? c.te_status : c.pe_status) | 0x2) << c.model1 << "/" << c.model2;
		EXPECT_EQ(fi.rpm, 7650);
		EXPECT_EQ(fi.percentage, 30);
		EXPECT_STREQ(fi.hdr.description, "PSU 1 - Fan 1");
	}

	EXPECT_EQ(lib->fan_percentage_set(fan_id(1), 0), -12);
	EXPECT_EQ(lib->fan_percentage_set(fan_id(3), 75), 0);
	EXPECT_EQ(duty(), 75);
	// Fan 5 belongs to supply 2. The 54PE writes the duty to that supply's PMBus directory; the
	// 54TE refuses, and the attribute keeps the 0 from put_psu.
	EXPECT_EQ(lib->fan_percentage_set(fan_id(5), 70), te() ? -12 : 0);
	EXPECT_EQ(sys->get_int(pmbus(2) + "psu_fan_duty_cycle_percentage"), te() ? 0 : 70);
	EXPECT_EQ(lib->fan_percentage_set(fan_id(6), 70), -12);
	EXPECT_EQ(lib->fan_rpm_set(fan_id(1), 70), -10);
}

TEST_P(As4630, PsuRecords)
{
	// Rows run on the board named by te. A supply without power reports 0x1 + 0x2 = 0x3, an
	// unrecognised model 0x1 + 0x4 = 0x5. Capabilities 0x151 cover the output readings; 0x1f9 adds
	// the three input bits 0x8, 0x20 and 0x80. FSH082-610G is reported under the shorter name
	// FSH082.
	struct Case {
		const char *name, *model;
		int present, power_good;
		bool te;
		uint32_t status, caps;
		const char *model_text, *serial;
		int readings; // 0, 3 (outputs) or 6
	} cases[] = {
		{ "absent", "YM-2651Y", 0, 1, false, 0x0, 0x0, "", "", 0 },
		{ "absent", "YM-1151D-A03R", 0, 1, true, 0x0, 0x0, "", "", 0 },
		{ "not powered", "YM-2651Y", 1, 0, false, 0x3, 0x1, "YM-2651Y", "", 0 },
		// The 54TE stops at a supply that is not power good.
		{ "not powered", "YM-1151D-A03R", 1, 0, true, 0x3, 0x0, "", "", 0 },
		{ "FSH082", "FSH082-610G", 1, 1, false, 0x1, 0x1f9, "FSH082", "SN4630000000000042", 6 },
		{ "YM-2651Y", "YM-2651Y", 1, 1, false, 0x1, 0x151, "YM-2651Y", "SN4630000000000042", 3 },
		{ "YPEB1200AM", "YPEB1200AM", 1, 1, false, 0x1, 0x151, "YPEB1200AM", "SN4630000000000042", 3 },
		{ "unknown", "DPS-920AB", 1, 1, false, 0x5, 0x0, "", "", 0 },
		{ "YM-1151D", "YM-1151D-A03R", 1, 1, true, 0x1, 0x1, "YM-1151D-A03R", "SN4630000000000042", 0 },
		{ "other long", "YM-1151X-B01R", 1, 1, true, 0x1, 0x1, "YM-1151X-B01R", "SN4630000000000042", 0 },
		{ "short", "YM-1151", 1, 1, true, 0x5, 0x0, "", "", 0 },
	};
	for (const Case &c : cases) {
		if (c.te != te())
			continue;
		put_psu(2, c.model, c.present, c.power_good);
		vornp_psu_info_t pi;
		// Fills the record with a non-zero pattern, so a field expected to be zero or empty passes
		// only if the library has cleared it.
		memset(&pi, 0x44, sizeof(pi));
		ASSERT_EQ(lib->psu_info(psu_id(2), &pi), 0) << c.name;
		EXPECT_STREQ(pi.hdr.description, "PSU-2");
		EXPECT_EQ(pi.status, c.status) << c.name;
		EXPECT_EQ(pi.caps, c.caps) << c.name;
		EXPECT_STREQ(pi.model, c.model_text) << c.name;
		EXPECT_STREQ(pi.serial, c.serial) << c.name;
		EXPECT_EQ(pi.mvout, c.readings ? 2000 : 0) << c.name;
		EXPECT_EQ(pi.mvin, c.readings == 6 ? 1000 : 0) << c.name;
		EXPECT_EQ(pi.mpin, c.readings == 6 ? 5000 : 0) << c.name;
		// Supply 2 links to fan 5 and thermal 6, but just when readings were taken; otherwise both
		// links stay zero.
		EXPECT_EQ(pi.hdr.children[0], c.readings ? fan_id(5) : 0u) << c.name;
		EXPECT_EQ(pi.hdr.children[1], c.readings ? thermal_id(6) : 0u) << c.name;
	}

	// Unreadable presence: absent on the 54PE, an error on the 54TE.
	sys->remove(eeprom(1) + "psu_present");
	vornp_psu_info_t pi;
	EXPECT_EQ(lib->psu_info(psu_id(1), &pi), te() ? -13 : 0);
	// The record is cleared on both boards, even where the call reports an error.
	EXPECT_EQ(pi.status, 0u);
	EXPECT_EQ(lib->psu_info(psu_id(3), &pi), -12);
}

TEST_P(As4630, TransceiverBitmaps)
{
	// Starts with both words full of ones, which shows the bits the library clears and those it
	// leaves alone.
	TestBitmap present(2, 0xffffffffu);
	sys->put(cpld + "module_present_all", "21\n");
	if (te()) {
		ASSERT_EQ(lib->sfp_presence_bitmap_get(&present.bmap), 0);
		// Copied up to the highest set bit (port 53); above it kept.
		EXPECT_EQ(present.words[0], 0u);
		// The text is hexadecimal and its bit 0 is port 48, so 0x21 marks ports 48 and 53. Bits 22
		// to 31, ports 54 to 63, keep their ones.
		EXPECT_EQ(present.words[1], 0xffc00000u | (0x21u << 16));
	} else {
		EXPECT_EQ(lib->sfp_presence_bitmap_get(&present.bmap), -10);
	}

	TestBitmap los(2, 0xffffffffu);
	sys->put(cpld + "module_rx_los_all", "02\n");
	ASSERT_EQ(lib->sfp_rx_los_bitmap_get(&los.bmap), 0);
	if (te()) {
		EXPECT_EQ(los.words[0], 0u);
		// Value 0x2 marks port 49. Unlike the presence bitmap, the bits above the ports are
		// cleared here.
		EXPECT_EQ(los.words[1], 0x2u << 16);
		sys->put(cpld + "module_rx_los_all", "zz\n");
		EXPECT_EQ(lib->sfp_rx_los_bitmap_get(&los.bmap), -13);
	} else {
		// No summary on this board: 48-51 report loss, 0-47 clear, above kept.
		EXPECT_EQ(los.words[0], 0u);
		EXPECT_EQ(los.words[1], 0xffffffffu & ~0xffffu);
	}
}

TEST_P(As4630, TransceiverBusMapAndControls)
{
	if (!te()) {
		// Takes an index from 0 to 5, not a port number: port 53 is index 5 and so bus 18 + 5 =
		// 23, the bus used for the module access below.
		auto map_bus = lib->fn<int (*)(int)>("vornp_sfpi_map_bus_index");
		EXPECT_EQ(map_bus(0), 18);
		EXPECT_EQ(map_bus(5), 23);
		EXPECT_EQ(map_bus(6), -13);
		EXPECT_EQ(map_bus(-1), -13);
	}

	// SFP+ signals in the CPLD.
	for (const char *a : { "module_tx_disable_49", "module_rx_los_50", "module_tx_fault_51",
			       "module_reset_53", "module_lpmode_54" })
		sys->put_int(cpld + a, 1);
	sys->put_int(cpld + "module_tx_disable_52", 0);
	int v = -1;
	// Ports count from 0 and attribute names from 1, so port 48 reads module_tx_disable_49. The
	// control numbers used here are 0 reset, 2 receive loss, 3 transmit fault, 4 transmit disable
	// and 6 low power mode.
	EXPECT_EQ(lib->sfp_control_get(48, 4, &v), 0);
	EXPECT_EQ(v, 1);
	EXPECT_EQ(lib->sfp_control_get(49, 2, &v), 0);
	EXPECT_EQ(lib->sfp_control_get(50, 3, &v), 0);
	EXPECT_EQ(lib->sfp_control_get(52, 0, &v), 0);
	EXPECT_EQ(lib->sfp_control_get(53, 6, &v), 0);
	EXPECT_EQ(v, 1);
	// Reset exists on ports 52 and 53 but not on the SFP+ ports, and receive loss the other way
	// round. An unsupported pair gives -10, while a supported one whose attribute cannot be read
	// gives -13.
	EXPECT_EQ(lib->sfp_control_get(48, 0, &v), -10);
	EXPECT_EQ(lib->sfp_control_get(52, 2, &v), -10);
	EXPECT_EQ(lib->sfp_control_get(47, 4, &v), te() ? -12 : -10);
	EXPECT_EQ(lib->sfp_control_get(50, 4, &v), -13); // no such attribute

	EXPECT_EQ(lib->sfp_control_set(51, 4, 1), 0);
	EXPECT_EQ(sys->get_int(cpld + "module_tx_disable_52"), 1);
	EXPECT_EQ(lib->sfp_control_set(52, 0, 0), 0);
	EXPECT_EQ(sys->get_int(cpld + "module_reset_53"), 0);
	EXPECT_EQ(lib->sfp_control_set(53, 6, 0), 0);
	EXPECT_EQ(sys->get_int(cpld + "module_lpmode_54"), 0);
	EXPECT_EQ(lib->sfp_control_set(48, 0, 1), -10);
	EXPECT_EQ(lib->sfp_control_set(48, 2, 1), -10);
	EXPECT_EQ(lib->sfp_control_set(54, 4, 1), te() ? -12 : -10);

	// QSFP transmitter disable: byte 86 of the module, only when present.
	sys->put_int(cpld + "module_present_53", 0);
	sys->put_int(cpld + "module_present_54", 1);
	// Port 52 is marked absent, so both directions fail with -13 before a module bus is needed.
	EXPECT_EQ(lib->sfp_control_set(52, 4, 0xf), -13);
	EXPECT_EQ(lib->sfp_control_get(52, 4, &v), -13);
	sys->add_i2c_bus(23);
	lib->use_fake_i2c();
	EXPECT_EQ(lib->sfp_control_get(53, 4, &v), -15); // the module does not answer
	fake_i2c().regs[{ 23, 0x50, 86 }] = 0x05;
	EXPECT_EQ(lib->sfp_control_get(53, 4, &v), 0);
	EXPECT_EQ(v, 5);
	// One bit per lane: 0x1a is cut to its low four bits, so 0xa is written. The read through
	// sfp_dev_readb below sees the same byte.
	EXPECT_EQ(lib->sfp_control_set(53, 4, 0x1a), 0);
	ASSERT_EQ(fake_i2c().writes.size(), 1u);
	EXPECT_EQ(fake_i2c().writes[0], std::make_tuple(23, 0x50, 86, 0xa));
	EXPECT_EQ(lib->sfp_dev_readb(53, 0x50, 86), 0xa);
}

// One policy step: temperatures in thousandths of a degree, the duty expected afterwards, and
// whether the board reset has to be issued.
struct PolicyStep {
	int t2, t3, t4;
	int duty_after;
	bool reset;
};

TEST_P(As4630, FanPolicyTable)
{
	// The steps run in order on one library and one tree. The level follows the sum of the three
	// sensors, while the reset depends on sensor 4 alone: 10000 + 10000 + 70000 is a low sum of
	// 90000, yet it triggers the reset.
	const std::vector<PolicyStep> steps = {
		{ 50000, 50000, 40000, 50, false },   // s 140000: level 0
		{ 50000, 50000, 40001, 62, false },   // 140001: level 1
		{ 50000, 50000, 50000, 62, false },   // 150000 stays 1
		{ 50000, 50000, 60000, 75, false },   // 160000: level 2
		{ 50000, 50000, 60001, 88, false },   // 160001: level 3
		{ 80000, 80000, 69999, 88, false },   // 229999: no reset at 69999
		{ 80000, 90000, 69999, 88, false },   // 239999: still level 3
		{ 85000, 90000, 69999, 100, false },  // 244999: level 4
		{ 10000, 10000, 70000, 50, true },    // low sum but sensor 4 at 70 degrees
		{ 0, 0, 0, 50, false },
		{ 100000, 100000, 100001, 50, true }, // above the table: level 0
	};
	for (size_t i = 0; i < steps.size(); i++) {
		const PolicyStep &s = steps[i];
		set_sensors(s.t2, s.t3, s.t4);
		// Commands and sleep time are recorded outside the fixture, so they are cleared to check
		// this step by itself.
		shell_commands().clear();
		slept_usecs() = 0;
		EXPECT_EQ(lib->manage_fans(), 0) << "step " << i;
		// The 54TE CPLD keeps 6.25 % steps; the fake keeps what was written.
		EXPECT_EQ(duty(), s.duty_after) << "step " << i;
		if (s.reset) {
			// Bus 3 and address 0x60 are those of the CPLD directory 3-0060. The command is
			// recorded, and the sleep of two seconds is counted.
			EXPECT_EQ(shell_commands(), std::vector<std::string>{ "i2cset -y -f 3 0x60 0x4 0xE4" })
				<< "step " << i;
			EXPECT_EQ(slept_usecs(), 2000000u) << "step " << i;
			EXPECT_NE(lib->syslog_reference().find("Temperature critical"), std::string::npos);
		} else {
			EXPECT_TRUE(shell_commands().empty()) << "step " << i;
		}
	}
}

// An absent or failed fan forces full duty. After it recovers, one more step still runs at 100
// before the temperatures decide again.
TEST_P(As4630, FanPolicyFansAndFailures)
{
	set_sensors(40000, 40000, 40000);
	put_fan(2, 0, 0, 1, 0);
	EXPECT_EQ(lib->manage_fans(), 0);
	EXPECT_EQ(duty(), 100);
	put_fan(2, 1, 0, 1, 8000);
	EXPECT_EQ(lib->manage_fans(), 0);
	EXPECT_EQ(duty(), 100); // the flag holds one more step
	EXPECT_EQ(lib->manage_fans(), 0);
	EXPECT_EQ(duty(), 50);
	put_fan(3, 1, 1, 1, 0);
	EXPECT_EQ(lib->manage_fans(), 0);
	EXPECT_EQ(duty(), 100);
	put_fan(3, 1, 0, 1, 8000);

	sys->remove(dev + "14-0048/hwmon/hwmon4/temp1_input");
	EXPECT_EQ(lib->manage_fans(), -13);
	// The step before left 100, so 88 shows that the failed sensor read set the duty itself.
	EXPECT_EQ(duty(), 88);
	set_sensors(40000, 40000, 40000);
	sys->remove(cpld + "fan_duty_cycle_percentage");
	EXPECT_EQ(lib->manage_fans(), -13);
	EXPECT_TRUE(shell_commands().empty());
}

TEST_P(As4630, PsuTextFunctions)
{
	if (te()) {
		auto eeprom_str = lib->fn<int (*)(int, char *, int, const char *)>("get_psu_eeprom_str");
		// The serial number has 18 characters, so 19 bytes is the smallest buffer that holds it
		// with its terminator.
		char buf[19];
		// A text must fit with its terminator.
		EXPECT_EQ(eeprom_str(1, buf, 18, "psu_serial_number"), -12);
		ASSERT_EQ(eeprom_str(1, buf, 19, "psu_serial_number"), 0);
		EXPECT_STREQ(buf, "SN4630000000000042");
		EXPECT_EQ(eeprom_str(1, buf, 19, "psu_missing"), -13);
		EXPECT_EQ(eeprom_str(3, buf, 19, "psu_serial_number"), -12);
	} else {
		auto serial_get = lib->fn<int (*)(int, char *, int)>("psu_serial_number_get");
		char buf[19];
		EXPECT_EQ(serial_get(1, buf, 18), -14);
		ASSERT_EQ(serial_get(2, buf, 19), 0);
		EXPECT_STREQ(buf, "SN4630000000000042");
		sys->put(eeprom(2) + "psu_serial_number", "SHORT\n");
		// The 54PE insists on the full serial length, so a shorter text is an error even though it
		// would fit.
		EXPECT_EQ(serial_get(2, buf, 19), -13);
		auto set = lib->fn<int (*)(int, const char *, int)>("psu_ym2651y_pmbus_info_set");
		EXPECT_EQ(set(3, "psu_fan_duty_cycle_percentage", 50), -10);
	}
}

TEST_P(As4630, LogLines)
{
	const std::string module = te() ? "x86_64_accton_as4630_54te" : "x86_64_accton_as4630_54pe";
	const std::string prefix = "[" + module + "] ";
	lib->capture_log(module);

	sys->remove(cpld + "fan_present_1");
	vornp_fan_info_t fi;
	EXPECT_EQ(lib->fan_info(fan_id(1), &fi), -13);
	// The message names the /sys path, not the temporary root. The 54TE names the directory, the
	// 54PE the attribute.
	EXPECT_EQ(lib->take_log(),
		  prefix + (te() ? "Unable to read fan presence status from CPLD(/sys/bus/i2c/devices/i2c-3/3-0060/)\r\n\n"
				 : "Unable to read status from file (/sys/bus/i2c/devices/i2c-3/3-0060/fan_present_1)\r\n\n"));
	sys->put_int(cpld + "fan_present_1", 1);

	set_sensors(10000, 10000, 75000);
	EXPECT_EQ(lib->manage_fans(), 0);
	// An exact match, so the earlier fan message must already be gone from the captured log.
	EXPECT_EQ(lib->take_log(), prefix + "Alarm for temperature critical is detected, reset DUT\n");
	EXPECT_NE(lib->syslog_reference().find("'module': \"\"\"" + module + "\"\"\",'level': \"\"\"CRIT\"\"\""),
		  std::string::npos)
		<< lib->syslog_reference();

	sys->remove(dev + "24-004b/hwmon/hwmon4/temp1_input");
	EXPECT_EQ(lib->manage_fans(), -13);
	std::string log = lib->take_log();
	EXPECT_NE(log.find(prefix + "Unable to read thermal status, set fans to 87 % speed\n"), std::string::npos) << log;
}

// Runs the parameterised tests once per board; the generator gives names such as
// Boards/As4630.LogLines/te.
INSTANTIATE_TEST_SUITE_P(Boards, As4630,
			 ::testing::Values(Variant{ "pe", BOARDS_LIB_AS4630PE, false },
					   Variant{ "te", BOARDS_LIB_AS4630TE, true }),
			 [](const ::testing::TestParamInfo<Variant> &info) { return info.param.name; });

} // namespace
