// AS5835-54X library over a fake sysfs of its board.
#include "board_lib.h"
#include "fake_sys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace boards_test;

namespace {

// Runs the AS5835-54X library against a temporary tree of attribute files and checks its records,
// bitmaps, controls and fan policy. Fixture setup creates a healthy board with five chassis fans,
// two supplies and moderate temperatures. Tests replace single attributes or whole groups, call
// the library and compare the results with the values placed in the tree. The fan policy keeps its
// present level in the duty attribute, so tests set that file to choose the starting level and
// read it back for the outcome.
const std::string dev = "bus/i2c/devices/";
const std::string fanc = dev + "3-0063/";

// GoogleTest builds a new fixture for each test, so changes made to the tree by one test do not
// reach the next.
class As5835 : public ::testing::Test {
protected:
	void SetUp() override
	{
		sys = std::make_unique<FakeSys>();
		lib = std::make_unique<BoardLib>(BOARDS_LIB_AS5835, sys->root());
		// Both rotors turn near half of the 21500 maximum set below, with the front one slower.
		for (int f = 1; f <= 5; f++)
			put_fan(f, 1, 0, 0, 10750, 10900);
		sys->put_int(fanc + "fan_max_speed_rpm", 21500);
		sys->put_int(fanc + "fan_duty_cycle_percentage", 40);
		const char *sensors[] = { "18-004b", "19-004c", "20-0049", "21-004a" };
		for (const char *s : sensors)
			sys->put_int(dev + s + "/hwmon/hwmon2/temp1_input", 40000);
		for (int c : { 4, 8, 10, 14 })
			sys->put_int("devices/platform/coretemp.0/hwmon/hwmon0/temp" +
					     std::to_string(c) + "_input",
				     30000 + c * 100);
		put_psu(1, "YM-1401A", "F2B");
		put_psu(2, "YM-1401A", "F2B");
	}

	void put_fan(int f, int present, int fault, int direction, int front, int rear)
	{
		std::string p = fanc + "fan" + std::to_string(f) + "_";
		sys->put_int(p + "present", present);
		sys->put_int(p + "fault", fault);
		sys->put_int(p + "direction", direction);
		sys->put_int(p + "front_speed_rpm", front);
		sys->put_int(p + "rear_speed_rpm", rear);
	}

	static std::string eeprom(int pid) { return dev + (pid == 1 ? "11-0050/" : "12-0053/"); }
	static std::string pmbus(int pid) { return dev + (pid == 1 ? "11-0058/" : "12-005b/"); }

	// Writes the full set of attributes for one supply. The airflow text matters as much as the
	// model, because FanRecords and PsuRecords expect YM-1401A to be recognised only when that
	// text is not empty.
	void put_psu(int pid, const std::string &model, const std::string &fan_dir,
		     int present = 1, int power_good = 1)
	{
		sys->put_int(eeprom(pid) + "psu_present", present);
		sys->put_int(eeprom(pid) + "psu_power_good", power_good);
		sys->put(eeprom(pid) + "psu_model_name", model + "\n");
		sys->put(eeprom(pid) + "psu_serial_number", "SN1401000000000001\n");
		sys->put(eeprom(pid) + "psu_fan_dir", fan_dir + "\n");
		sys->put_int(pmbus(pid) + "psu_v_out", 12100);
		sys->put_int(pmbus(pid) + "psu_i_out", 9000);
		sys->put_int(pmbus(pid) + "psu_p_out", 108000);
		sys->put_int(pmbus(pid) + "psu_fan1_fault", 0);
		sys->put_int(pmbus(pid) + "psu_fan1_speed_rpm", 10800);
		sys->put_int(pmbus(pid) + "psu_fan1_duty_cycle_percentage", 0);
		sys->put_int(pmbus(pid) + "hwmon/hwmon5/psu_temp1_input", 28000 + pid);
	}

	// Sets sensors 3 and 4, whose sum drives the duty level; the other two board sensors stay at
	// 40000.
	void set_sum(int t3, int t4)
	{
		sys->put_int(dev + "19-004c/hwmon/hwmon2/temp1_input", t3);
		sys->put_int(dev + "20-0049/hwmon/hwmon2/temp1_input", t4);
	}

	int duty() const { return sys->get_int(fanc + "fan_duty_cycle_percentage"); }

	// Declared first so that the tree outlives the library that works on it.
	std::unique_ptr<FakeSys> sys;
	std::unique_ptr<BoardLib> lib;
};

TEST_F(As5835, ModuleConfiguration)
{
	auto lookup = lib->fn<const char *(*)(const char *)>("x86_64_accton_as5835_54x_config_lookup");
	// A known option returns its value as text, here a name rather than a number; an unknown
	// option returns null.
	EXPECT_STREQ(lookup("X86_64_ACCTON_AS5835_54X_CONFIG_PORTING_INCLUDE_STDLIB_HEADERS"),
		     "x86_64_accton_as5835_54x_CONFIG_PORTING_STDLIB");
	EXPECT_STREQ(lookup("X86_64_ACCTON_AS5835_54X_CONFIG_INCLUDE_DEFAULT_FAN_DIRECTION"), "0");
	EXPECT_EQ(lookup("X86_64_ACCTON_AS5835_54X_CONFIG_NONE"), nullptr);
}

TEST_F(As5835, FanRecords)
{
	// The speed is the lower of the two rotors and the percentage is cut to a whole number: 21400
	// * 100 / 21500 gives 99. A maximum of 0 yields 0 percent instead of a division, and 30000 rpm
	// is capped at 100. Direction 0 sets 0x8 and direction 1 sets 0x4, the reverse of the AS4630
	// fans.
	struct Case {
		const char *name;
		int present, fault, direction, front, rear, max_rpm;
		int rc;
		uint32_t status;
		int rpm, percentage;
	} cases[] = {
		{ "absent", 0, 0, 0, 0, 0, 21500, 0, 0x0, 0, 0 },
		{ "front-to-back", 1, 0, 0, 10750, 10900, 21500, 0, 0x9, 10750, 50 },
		{ "back-to-front", 1, 0, 1, 21500, 21400, 21500, 0, 0x5, 21400, 99 },
		{ "failed", 1, 1, 0, 0, 3000, 21500, 0, 0xb, 0, 0 },
		{ "no maximum", 1, 0, 0, 10750, 10900, 0, 0, 0x9, 10750, 0 },
		{ "above maximum", 1, 0, 0, 30000, 30000, 21500, 0, 0x9, 30000, 100 },
	};
	for (const Case &c : cases) {
		put_fan(2, c.present, c.fault, c.direction, c.front, c.rear);
		sys->put_int(fanc + "fan_max_speed_rpm", c.max_rpm);
		vornp_fan_info_t fi;
		EXPECT_EQ(lib->fan_info(fan_id(2), &fi), c.rc) << c.name;
		EXPECT_EQ(fi.status, c.status) << c.name;
		EXPECT_EQ(fi.rpm, c.rpm) << c.name;
		EXPECT_EQ(fi.percentage, c.percentage) << c.name;
		EXPECT_EQ(fi.caps, 0x38u);
		EXPECT_STREQ(fi.hdr.description, "Chassis Fan - 2");
	}
	sys->remove(fanc + "fan2_direction");
	vornp_fan_info_t fi;
	EXPECT_EQ(lib->fan_info(fan_id(2), &fi), -13);
	// Presence was already recorded when the direction read failed, so the record keeps that bit
	// despite the error.
	EXPECT_EQ(fi.status, 0x1u);
	EXPECT_EQ(lib->fan_info(fan_id(8), &fi), -12);
	EXPECT_EQ(lib->fan_info(thermal_id(2), &fi), -12);

	// PSU fans: airflow of the first known supply.
	struct PsuCase {
		const char *model1, *dir1, *model2, *dir2;
		uint32_t status;
	} psu_cases[] = {
		{ "YM-1401A", "F2B", "YM-1401A", "B2F", 0x9 },
		{ "YM-1401A", "B2F", "YM-1401A", "F2B", 0x5 },
		{ "YM-1401A", "X", "YM-1401A", "B2F", 0x9 }, // any other short text is type 1
		{ "YM-1401A", "", "DPS400AB34A", "", 0x5 },
		{ "DPS400AB33A", "", "YM-1401A", "B2F", 0x9 },
		{ "OTHER", "F2B", "UNKNOWNMODELTEXT", "F2B", 0x1 },
	};
	for (const auto &c : psu_cases) {
		put_psu(1, c.model1, c.dir1);
		put_psu(2, c.model2, c.dir2);
		ASSERT_EQ(lib->fan_info(fan_id(7), &fi), 0);
		EXPECT_EQ(fi.status, c.status) << c.model1 << "/" << c.dir1;
		EXPECT_EQ(fi.rpm, 10800);
		EXPECT_EQ(fi.percentage, 50);
		EXPECT_STREQ(fi.hdr.description, "PSU 2 - Fan 1");
	}
}

TEST_F(As5835, PsuRecords)
{
	// The supply type is settled before power is looked at: "no airflow" has no power either, yet
	// reports 0x5 for an unknown type and not 0x3. A model text that is too long is left out of
	// the record, while an unknown one that fits is kept.
	struct Case {
		const char *name, *model, *dir;
		int present, power_good;
		uint32_t status, caps;
		const char *model_text, *serial;
	} cases[] = {
		{ "absent", "YM-1401A", "F2B", 0, 1, 0x0, 0x0, "", "" },
		{ "failed", "YM-1401A", "F2B", 1, 0, 0x3, 0x1, "YM-1401A", "" },
		{ "ok", "YM-1401A", "B2F", 1, 1, 0x1, 0x151, "YM-1401A", "SN1401000000000001" },
		{ "delta", "DPS400AB33A", "", 1, 1, 0x1, 0x151, "DPS400AB33A", "SN1401000000000001" },
		{ "unknown", "DPS400AB99A", "", 1, 1, 0x5, 0x0, "DPS400AB99A", "" },
		{ "too long", "YM-1401ABCDEF", "F2B", 1, 1, 0x5, 0x0, "", "" },
		{ "no airflow", "YM-1401A", "", 1, 0, 0x5, 0x0, "YM-1401A", "" },
	};
	for (const Case &c : cases) {
		put_psu(1, c.model, c.dir, c.present, c.power_good);
		vornp_psu_info_t pi;
		// A non-zero fill, so fields the library leaves unset fail the zero and empty checks.
		memset(&pi, 0x33, sizeof(pi));
		ASSERT_EQ(lib->psu_info(psu_id(1), &pi), 0) << c.name;
		EXPECT_EQ(pi.status, c.status) << c.name;
		EXPECT_EQ(pi.caps, c.caps) << c.name;
		EXPECT_STREQ(pi.model, c.model_text) << c.name;
		EXPECT_STREQ(pi.serial, c.serial) << c.name;
		// Bit 0x10 stands for the output voltage; in these rows it appears together with the other
		// output readings and the links to fan 6 and thermal 6.
		bool readings = c.caps & 0x10;
		EXPECT_EQ(pi.hdr.children[0], readings ? fan_id(6) : 0u) << c.name;
		EXPECT_EQ(pi.hdr.children[1], readings ? thermal_id(6) : 0u) << c.name;
		EXPECT_EQ(pi.mvout, readings ? 12100 : 0) << c.name;
		EXPECT_EQ(pi.mpout, readings ? 108000 : 0) << c.name;
		EXPECT_EQ(pi.mvin, 0);
	}
	// A serial longer than 18 characters is not copied.
	put_psu(1, "YM-1401A", "F2B");
	sys->put(eeprom(1) + "psu_serial_number", "SN14010000000000012345\n");
	sys->remove(pmbus(1) + "psu_p_out");
	vornp_psu_info_t pi;
	ASSERT_EQ(lib->psu_info(psu_id(1), &pi), 0);
	EXPECT_STREQ(pi.serial, "");
	// The missing output power takes away just its own bit, 0x151 - 0x100 = 0x51, and the call
	// still succeeds.
	EXPECT_EQ(pi.caps, 0x51u);
	sys->remove(eeprom(1) + "psu_present");
	ASSERT_EQ(lib->psu_info(psu_id(1), &pi), 0);
	EXPECT_EQ(pi.status, 0u);
}

TEST_F(As5835, TransceiverBitmapsAndControls)
{
	// Presence: ports 0-37 from CPLD 2, 38-53 from CPLD 3.
	TestBitmap present(2);
	sys->put(dev + "3-0061/module_present_all", "01 00 00 00 ff\n");
	// Fails because the second CPLD has no attribute yet; the next call fails because one byte is
	// given where two are needed.
	EXPECT_EQ(lib->sfp_presence_bitmap_get(&present.bmap), -13);
	sys->put(dev + "3-0062/module_present_all", "05\n");
	EXPECT_EQ(lib->sfp_presence_bitmap_get(&present.bmap), -13);
	// The first byte starts at port 38, so 0x02 is port 39. The second starts at port 46, so the
	// top bit of 0x80 is port 53.
	sys->put(dev + "3-0062/module_present_all", "02 80\n");
	ASSERT_EQ(lib->sfp_presence_bitmap_get(&present.bmap), 0);
	EXPECT_TRUE(present.bit(0));
	for (int p = 32; p <= 37; p++)
		EXPECT_TRUE(present.bit(p)) << p; // a4 is cut to ports 32-37
	EXPECT_FALSE(present.bit(38));
	EXPECT_TRUE(present.bit(39));
	EXPECT_TRUE(present.bit(53));
	EXPECT_FALSE(present.bit(52));

	TestBitmap los(2);
	sys->put(dev + "3-0061/module_rx_los_all", "00 00 00 00 00\n");
	// The second byte covers ports 46 to 53, but receive loss ends at port 47, so six of its eight
	// ones are dropped.
	sys->put(dev + "3-0062/module_rx_los_all", "00 ff\n");
	ASSERT_EQ(lib->sfp_rx_los_bitmap_get(&los.bmap), 0);
	EXPECT_EQ(los.words[0], 0u);
	EXPECT_EQ(los.words[1], 0x3u << 14); // ports 46, 47 only
	sys->remove(dev + "3-0062/module_rx_los_all");
	EXPECT_EQ(lib->sfp_rx_los_bitmap_get(&los.bmap), -13);

	sys->put_int(dev + "3-0062/module_tx_disable_48", 0);
	sys->put_int(dev + "3-0061/module_tx_fault_1", 1);
	// Port 47 maps to the attribute numbered 48 in the second CPLD, and port 0 to number 1 in the
	// first. Ports from 48 up have no transmit disable here.
	EXPECT_EQ(lib->sfp_control_set(47, 4, 1), 0);
	EXPECT_EQ(sys->get_int(dev + "3-0062/module_tx_disable_48"), 1);
	EXPECT_EQ(lib->sfp_control_set(48, 4, 1), -10);
	EXPECT_EQ(lib->sfp_control_set(0, 0, 1), -10);
	int v = 0;
	EXPECT_EQ(lib->sfp_control_get(0, 3, &v), 0);
	EXPECT_EQ(v, 1);
	EXPECT_EQ(lib->sfp_control_get(47, 4, &v), 0);
	EXPECT_EQ(v, 1);
	// Receive loss is supported on port 0 but its attribute does not exist, hence -13 and not the
	// -10 of an unsupported control.
	EXPECT_EQ(lib->sfp_control_get(0, 2, &v), -13);
	EXPECT_EQ(lib->sfp_control_get(48, 2, &v), -10);
	EXPECT_EQ(lib->sfp_control_get(0, 6, &v), -10);
}

TEST_F(As5835, FanPercentageSet)
{
	EXPECT_EQ(lib->fan_percentage_set(fan_id(1), 0), -12);
	EXPECT_EQ(lib->fan_percentage_set(fan_id(3), 65), 0);
	EXPECT_EQ(duty(), 65);
	// Fans 6 and 7 belong to the supplies, so this lands in the PMBus directory of supply 1 and
	// leaves the chassis duty alone.
	EXPECT_EQ(lib->fan_percentage_set(fan_id(6), 80), 0);
	EXPECT_EQ(sys->get_int(pmbus(1) + "psu_fan1_duty_cycle_percentage"), 80);
	EXPECT_EQ(lib->fan_percentage_set(fan_id(8), 80), -12);
	EXPECT_EQ(lib->fan_rpm_set(fan_id(1), 80), -10);
}

TEST_F(As5835, ThermalPolicyTable)
{
	// Current duty and the sum of sensors 3 and 4 -> duty after the step.
	struct Case {
		int duty, sum, after;
	} cases[] = {
		{ 40, 98999, 40 },   { 40, 99000, 65 },  { 65, 105999, 65 }, { 65, 106000, 80 },
		{ 65, 85402, 65 },   { 65, 85401, 40 },  { 80, 115399, 80 }, { 80, 115400, 100 },
		{ 80, 95402, 80 },   { 80, 95401, 65 },  { 100, 105402, 100 }, { 100, 105401, 80 },
		{ 50, 60000, 100 },  { 35, 0, 100 },
	};
	for (const Case &c : cases) {
		sys->put_int(fanc + "fan_duty_cycle_percentage", c.duty);
		// The second half takes the remainder, so an odd sum stays exact: 98999 becomes 49499 and
		// 49500.
		set_sum(c.sum / 2, c.sum - c.sum / 2);
		EXPECT_EQ(lib->manage_fans(), 0) << c.duty << " " << c.sum;
		EXPECT_EQ(duty(), c.after) << c.duty << " " << c.sum;
	}
}

TEST_F(As5835, FanPolicyFailures)
{
	set_sum(30000, 30000);
	put_fan(3, 1, 1, 0, 0, 0); // failed fan first, thermal rules not consulted
	EXPECT_EQ(lib->manage_fans(), 0);
	EXPECT_EQ(duty(), 100);
	put_fan(3, 1, 0, 0, 9000, 9000);
	put_fan(5, 0, 0, 0, 0, 0);
	// Puts the duty back to 40; otherwise the 100 left by the failed fan would hide whether the
	// absent one had any effect.
	sys->put_int(fanc + "fan_duty_cycle_percentage", 40);
	EXPECT_EQ(lib->manage_fans(), 0);
	EXPECT_EQ(duty(), 100);
	put_fan(5, 1, 0, 0, 9000, 9000);
	EXPECT_EQ(lib->manage_fans(), 0);
	// Unlike the AS4630 policy, full speed is not held for an extra step: the low sum of 60000
	// starts lowering the duty at once.
	EXPECT_EQ(duty(), 80); // walks down one level per step
	EXPECT_EQ(lib->manage_fans(), 0);
	EXPECT_EQ(duty(), 65);

	sys->put_int(fanc + "fan_duty_cycle_percentage", 40);
	sys->remove(fanc + "fan4_fault");
	EXPECT_EQ(lib->manage_fans(), -13);
	// An unreadable fan attribute returns an error and still raises the fans to full speed.
	EXPECT_EQ(duty(), 100);
	sys->put_int(fanc + "fan4_fault", 0);
	sys->put_int(fanc + "fan_duty_cycle_percentage", 40);
	sys->remove("devices/platform/coretemp.0/hwmon/hwmon0/temp8_input");
	// The processor temperatures do not enter the sum, yet losing one of them also gives an error
	// and full duty.
	EXPECT_EQ(lib->manage_fans(), -13);
	EXPECT_EQ(duty(), 100);
	EXPECT_TRUE(shell_commands().empty());
}

} // namespace
