// AS7726-32X library over a fake sysfs of its board.
#include "board_lib.h"
#include "fake_sys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace boards_test;

namespace {

// Drives the AS7726 board library against a made-up sysfs tree and checks what it reports and what
// it writes back. For each test the fixture builds a fresh tree, loads the library on the tree's
// root and fills in a board with nothing wrong. A test then changes a few attributes, calls
// through lib, and compares the returned records, the rewritten attributes, the recorded shell
// commands or the log text. Changes made inside one test stay until its end, so later checks there
// build on earlier ones, above all in the fan policy tests, where the library also remembers its
// last level and alarm.
const char *const dev = "bus/i2c/devices/";

// Paths are relative to the fake sysfs root, so fan_dir("fan3_present") gives
// bus/i2c/devices/54-0066/fan3_present.
std::string fan_dir(const std::string &attr)
{
	return std::string(dev) + "54-0066/" + attr;
}

class As7726 : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The tree must come first, because the library is constructed with its root path.
		sys = std::make_unique<FakeSys>();
		lib = std::make_unique<BoardLib>(BOARDS_LIB_AS7726, sys->root());
		healthy_board();
	}

	// Every device present and fine, fans front-to-back at duty 38.
	void healthy_board()
	{
		for (int f = 1; f <= 6; f++) {
			sys->put_int(fan_dir("fan" + std::to_string(f) + "_present"), 1);
			sys->put_int(fan_dir("fan" + std::to_string(f) + "_fault"), 0);
			sys->put_int(fan_dir("fan" + std::to_string(f) + "_direction"), 1);
			// Front and rear differ on purpose: the record reports the slower rotor, so 9300 and
			// 9400 must give 9300.
			sys->put_int(fan_dir("fan" + std::to_string(f) + "_front_speed_rpm"), 9300);
			sys->put_int(fan_dir("fan" + std::to_string(f) + "_rear_speed_rpm"), 9400);
		}
		sys->put_int(fan_dir("fan_duty_cycle_percentage"), 38);
		// The watchdog starts out as fan_init would leave it, status 1 and timer 240. Otherwise
		// the first policy run would rearm it and leave a message, and steps that expect no syslog
		// record would fail.
		sys->put_int(fan_dir("fan_wdt_status"), 1);
		sys->put_int(fan_dir("fan_wdt_timer"), 240);
		// The third and fourth entries, 55-004a and 55-004b, are the two sensors that the fan
		// policy tests vary as sensors 4 and 5.
		const char *sensors[] = { "55-0048", "55-0049", "55-004a", "55-004b", "54-004c" };
		for (const char *s : sensors)
			sys->put_int(std::string(dev) + s + "/hwmon/hwmon3/temp1_input", 30000);
		// Core inputs 2 to 5 get distinct values, from 42000 for temp2 up to 45000 for temp5.
		for (int c = 2; c <= 5; c++)
			sys->put_int("devices/platform/coretemp.0/hwmon/hwmon1/temp" +
					     std::to_string(c) + "_input",
				     40000 + c * 1000);
		put_psu(1, "YM-2651Y", "F2B");
		put_psu(2, "YM-2651Y", "F2B");
	}

	// A supply is spread over two I2C devices: this one holds presence, power good, model and one
	// serial, and the one from psu_pmbus holds the readings. A pid other than 1 selects the second
	// supply in both helpers.
	static std::string psu_eeprom(int pid) { return std::string(dev) + (pid == 1 ? "50-0053/" : "49-0050/"); }
	static std::string psu_pmbus(int pid) { return std::string(dev) + (pid == 1 ? "50-005b/" : "49-0058/"); }

	// Writes the complete attribute set of one supply, so a call also undoes earlier removals and
	// faults on it. A test that wants a fault or a missing attribute must apply it after this
	// call.
	void put_psu(int pid, const std::string &model, const std::string &fan_dir_text,
		     int present = 1, int power_good = 1)
	{
		sys->put_int(psu_eeprom(pid) + "psu_present", present);
		sys->put_int(psu_eeprom(pid) + "psu_power_good", power_good);
		sys->put(psu_eeprom(pid) + "psu_model_name", model + "\n");
		// This serial differs from the PMBus one below, so a test can tell from the text which
		// device the library read.
		sys->put(psu_eeprom(pid) + "psu_serial_number", "ACBEL-SERIAL-0001\n");
		sys->put(psu_pmbus(pid) + "psu_fan_dir", fan_dir_text + "\n");
		sys->put_int(psu_pmbus(pid) + "psu_v_in", 230000);
		sys->put_int(psu_pmbus(pid) + "psu_v_out", 12000);
		sys->put_int(psu_pmbus(pid) + "psu_i_in", 1000);
		sys->put_int(psu_pmbus(pid) + "psu_i_out", 20000);
		sys->put_int(psu_pmbus(pid) + "psu_p_in", 250000);
		sys->put_int(psu_pmbus(pid) + "psu_p_out", 240000);
		sys->put_int(psu_pmbus(pid) + "psu_fan1_fault", 0);
		sys->put_int(psu_pmbus(pid) + "psu_fan1_speed_rpm", 12750);
		// At 22 characters this is longer than the 18 the library keeps, so the expected serial is
		// the cut form SA1234567890123456.
		sys->put(psu_pmbus(pid) + "psu_mfr_serial", "SA123456789012345678XX\n");
		sys->put_int(psu_pmbus(pid) + "psu_fan_duty_cycle_percentage", 0);
		sys->put_int(psu_pmbus(pid) + "hwmon/hwmon9/psu_temp1_input", 33000 + pid);
	}

	// The policy averages these two inputs; the other sensors keep their healthy 30000.
	void set_sensors(int t4, int t5)
	{
		sys->put_int(std::string(dev) + "55-004a/hwmon/hwmon3/temp1_input", t4);
		sys->put_int(std::string(dev) + "55-004b/hwmon/hwmon3/temp1_input", t5);
	}

	// Throws when the symbol is missing, so the test fails with its name instead of dereferencing
	// null. Use it for data symbols that a test reads directly.
	const void *sym_or_fail(const char *name)
	{
		const void *p = lib->sym(name);
		if (!p)
			throw std::runtime_error(std::string("missing ") + name);
		return p;
	}

	// Declared before lib so that it is destroyed after it; the library works on paths under this
	// tree.
	std::unique_ptr<FakeSys> sys;
	std::unique_ptr<BoardLib> lib;
};

TEST_F(As7726, ModuleConfiguration)
{
	auto lookup = lib->fn<const char *(*)(const char *)>("x86_64_accton_as7726_32x_config_lookup");
	auto settings = static_cast<const kro_config_setting_t *>(sym_or_fail("x86_64_accton_as7726_32x_config_settings"));
	const char *keys[] = { "INCLUDE_LOGGING", "LOG_OPTIONS_DEFAULT", "LOG_BITS_DEFAULT",
			       "LOG_CUSTOM_BITS_DEFAULT", "PORTING_STDLIB",
			       "PORTING_INCLUDE_STDLIB_HEADERS", "INCLUDE_TESK" };
	int n = 0;
	// The table ends at an entry with a null or empty name. Comparing by index fixes the order as
	// well as the names, and n stays in scope because its final value is the table's length.
	for (; settings[n].name && settings[n].name[0]; n++)
		EXPECT_EQ(std::string(settings[n].name),
			  std::string("X86_64_ACCTON_AS7726_32X_CONFIG_") + keys[n]);
	EXPECT_EQ(n, 7); // no default fan direction on this board
	EXPECT_STREQ(lookup("X86_64_ACCTON_AS7726_32X_CONFIG_LOG_BITS_DEFAULT"), "KRO_LOG_BITS_DEFAULT");
	// A setting that is not in the table looks up as null, not as an empty string.
	EXPECT_EQ(lookup("X86_64_ACCTON_AS7726_32X_CONFIG_INCLUDE_DEFAULT_FAN_DIRECTION"), nullptr);
}

TEST_F(As7726, ChassisFanRecords)
{
	// Reading the rows together, 0x1 is set for a present fan, 0x8 for front-to-back, 0x4 for
	// back-to-front and 0x2 for a fault, so a failed front-to-back fan gives 0x1 + 0x8 + 0x2 =
	// 0xb. The absent row expects 0x0 although its direction attribute is 1.
	struct Case {
		const char *name;
		int present, fault, direction, front, rear;
		int rc;
		uint32_t status;
		int rpm, percentage;
	} cases[] = {
		{ "absent", 0, 0, 1, 0, 0, 0, 0x0, 0, 0 },
		{ "front-to-back", 1, 0, 1, 9300, 9400, 0, 0x9, 9300, 50 },
		{ "back-to-front", 1, 0, 0, 9400, 9250, 0, 0x5, 9250, 50 },
		{ "failed rotor", 1, 1, 1, 0, 9400, 0, 0xb, 0, 0 },
		// The rotors can spin faster than the rpm the percentage is
		// scaled to; the percentage stays a percentage.
		{ "above full scale", 1, 0, 1, 25500, 25500, 0, 0x9, 25500, 100 },
	};
	for (const Case &c : cases) {
		sys->put_int(fan_dir("fan3_present"), c.present);
		sys->put_int(fan_dir("fan3_fault"), c.fault);
		sys->put_int(fan_dir("fan3_direction"), c.direction);
		sys->put_int(fan_dir("fan3_front_speed_rpm"), c.front);
		sys->put_int(fan_dir("fan3_rear_speed_rpm"), c.rear);
		vornp_fan_info_t fi;
		// The fill pattern exposes any checked field that the call leaves alone: an unwritten mode
		// would read 0x55555555 instead of -1.
		memset(&fi, 0x55, sizeof(fi));
		EXPECT_EQ(lib->fan_info(fan_id(3), &fi), c.rc) << c.name;
		EXPECT_EQ(fi.hdr.id, fan_id(3)) << c.name;
		EXPECT_STREQ(fi.hdr.description, "Chassis Fan - 3") << c.name;
		EXPECT_EQ(fi.status, c.status) << c.name;
		EXPECT_EQ(fi.caps, 0x38u) << c.name;
		EXPECT_EQ(fi.mode, -1) << c.name;
		EXPECT_EQ(fi.rpm, c.rpm) << c.name;
		EXPECT_EQ(fi.percentage, c.percentage) << c.name;
	}

	// An unreadable attribute keeps the row and what was read before it.
	sys->put_int(fan_dir("fan3_present"), 1);
	sys->remove(fan_dir("fan3_rear_speed_rpm"));
	vornp_fan_info_t fi;
	// Fan 3 still has the last row's values, present and front-to-back, hence status 0x9. The rpm
	// is expected as 0 even though the front speed of 25500 is readable, since the rear one is
	// missing.
	EXPECT_EQ(lib->fan_info(fan_id(3), &fi), -13);
	EXPECT_EQ(fi.status, 0x9u);
	EXPECT_EQ(fi.rpm, 0);
	EXPECT_STREQ(fi.hdr.description, "Chassis Fan - 3");
}

TEST_F(As7726, WrongIdsAreRejectedWithoutTouchingTheRecord)
{
	vornp_fan_info_t fi;
	memset(&fi, 0x55, sizeof(fi));
	vornp_psu_info_t pi;
	vornp_thermal_info_t ti;
	vornp_led_info_t li;

	// Covers an id of another type as well as numbers outside the range. Valid fans are 1 to 8,
	// six in the chassis and one in each supply, so 9 is the first one too high.
	for (vornp_oid_t id : { psu_id(1), fan_id(0), fan_id(9), thermal_id(1) })
		EXPECT_EQ(lib->fan_info(id, &fi), -12) << std::hex << id;
	// The pattern is still in place after four rejected calls, so a refused id leaves the caller's
	// record as it was.
	EXPECT_EQ(fi.hdr.id, 0x55555555u);
	EXPECT_EQ(lib->psu_info(fan_id(1), &pi), -12);
	EXPECT_EQ(lib->psu_info(psu_id(3), &pi), -12);
	EXPECT_EQ(lib->thermal_info(thermal_id(9), &ti), -12);
	EXPECT_EQ(lib->thermal_info(led_id(1), &ti), -12);
	EXPECT_EQ(lib->led_info(led_id(6), &li), -12);
	EXPECT_EQ(lib->led_info(led_id(0), &li), -12);
	EXPECT_EQ(lib->fan_percentage_set(psu_id(1), 50), -12);
	EXPECT_EQ(lib->fan_percentage_set(fan_id(9), 50), -12);
	// The id is valid here; setting a speed in rpm is what gets refused, and it has its own code,
	// -10 rather than -12.
	EXPECT_EQ(lib->fan_rpm_set(fan_id(1), 5000), -10);
}

TEST_F(As7726, PsuFanRecords)
{
	// The rows query PSU 2's fan, yet the direction follows PSU 1 whenever its model is known: B2F
	// on PSU 1 and F2B on PSU 2 give 0x5. With both models unknown no direction bit is set and 0x1
	// remains.
	struct Case {
		const char *model1, *dir1, *model2, *dir2;
		int fault;
		uint32_t status;
	} cases[] = {
		{ "YM-2651Y", "F2B", "YM-2651Y", "F2B", 0, 0x9 },
		{ "YM-2651Y", "B2F", "YM-2651Y", "F2B", 0, 0x5 },
		{ "FSF019-110G", "B2F", "YM-2651Y", "F2B", 1, 0x7 },
		{ "YM-2651V", "F2B", "YM-2651Y", "B2F", 0, 0x9 },
		// PSU 1 unknown: the airflow comes from PSU 2.
		{ "XYZ", "F2B", "YM-2651V", "B2F", 0, 0x5 },
		{ "XYZ", "F2B", "XYZ", "B2F", 0, 0x1 },
	};
	for (const auto &c : cases) {
		put_psu(1, c.model1, c.dir1);
		put_psu(2, c.model2, c.dir2);
		// Must follow put_psu, which resets the fault to 0.
		sys->put_int(psu_pmbus(2) + "psu_fan1_fault", c.fault);
		vornp_fan_info_t fi;
		EXPECT_EQ(lib->fan_info(fan_id(8), &fi), 0) << c.model1;
		EXPECT_STREQ(fi.hdr.description, "PSU 2 - Fan 1");
		EXPECT_EQ(fi.status, c.status) << c.model1 << " " << c.dir1;
		EXPECT_EQ(fi.rpm, 12750);
		// Supply fans use another scale than chassis fans: 12750 rpm is 50 percent here, while
		// about 9300 rpm is 50 percent there.
		EXPECT_EQ(fi.percentage, 50);
	}
	// Unreadable PMBus attributes are no reading at all.
	sys->remove(psu_pmbus(1) + "psu_fan1_speed_rpm");
	vornp_fan_info_t fi;
	// Unlike a chassis fan, which returns -13 for a missing speed, a supply fan returns 0 with
	// zeroed readings.
	EXPECT_EQ(lib->fan_info(fan_id(7), &fi), 0);
	EXPECT_EQ(fi.rpm, 0);
	EXPECT_EQ(fi.percentage, 0);
}

TEST_F(As7726, PsuRecords)
{
	// The serial column shows where the text comes from: the YM models use the first 18 characters
	// of the PMBus serial, the FSF045 row the whole serial stored beside the model name. Children
	// are expected only for a powered supply whose model and airflow are both known.
	struct Case {
		const char *name;
		const char *model, *dir;
		int present, power_good;
		uint32_t status, caps;
		const char *model_text, *serial;
		bool children;
	} cases[] = {
		{ "absent", "YM-2651Y", "F2B", 0, 1, 0x0, 0x0, "", "", false },
		{ "not powered", "YM-2651Y", "F2B", 1, 0, 0x3, 0x1, "YM-2651Y", "", false },
		{ "YM-2651Y", "YM-2651Y", "F2B", 1, 1, 0x1, 0x151, "YM-2651Y",
		  "SA1234567890123456", true },
		{ "YM-2651V", "YM-2651V", "B2F", 1, 1, 0x1, 0x154, "YM-2651V",
		  "SA1234567890123456", true },
		{ "FSF045", "FSF045-110G", "F2B", 1, 1, 0x1, 0x1f9, "FSF045-110G",
		  "ACBEL-SERIAL-0001", true },
		// A present supply of a model the board does not know stays
		// present, marked not usable.
		{ "unknown model", "PSU-12V-750", "F2B", 1, 0, 0x5, 0x0, "", "", false },
		{ "unknown airflow", "YM-2651Y", "L2R", 1, 1, 0x5, 0x0, "YM-2651Y", "", false },
	};
	for (const Case &c : cases) {
		put_psu(2, c.model, c.dir, c.present, c.power_good);
		vornp_psu_info_t pi;
		memset(&pi, 0x55, sizeof(pi));
		// The call succeeds for absent and unknown supplies too; their condition is carried by
		// status and caps, not by the return code.
		ASSERT_EQ(lib->psu_info(psu_id(2), &pi), 0) << c.name;
		EXPECT_EQ(pi.hdr.id, psu_id(2));
		EXPECT_STREQ(pi.hdr.description, "PSU-2");
		EXPECT_EQ(pi.status, c.status) << c.name;
		EXPECT_EQ(pi.caps, c.caps) << c.name;
		EXPECT_STREQ(pi.model, c.model_text) << c.name;
		EXPECT_STREQ(pi.serial, c.serial) << c.name;
		// Children link a supply to its own fan and thermal; PSU 2 has fan 8 and thermal 8.
		// Without them the first slots must be 0, not the 0x55 pattern.
		EXPECT_EQ(pi.hdr.children[0], c.children ? fan_id(8) : 0u) << c.name;
		EXPECT_EQ(pi.hdr.children[1], c.children ? thermal_id(8) : 0u) << c.name;
		// The capability bits decide which readings are checked. 0x151 contains 0x10 but not 0x8,
		// so output values are compared and the input voltage must be 0; 0x1f9 contains both, so
		// both sides are compared.
		if (c.caps & 0x10) {
			EXPECT_EQ(pi.mvout, 12000);
			EXPECT_EQ(pi.miout, 20000);
			EXPECT_EQ(pi.mpout, 240000);
		}
		if (c.caps & 0x8) {
			EXPECT_EQ(pi.mvin, 230000);
			EXPECT_EQ(pi.miin, 1000);
			EXPECT_EQ(pi.mpin, 250000);
		} else {
			EXPECT_EQ(pi.mvin, 0) << c.name;
		}
	}

	// A reading that cannot be read leaves its capability out.
	put_psu(1, "YM-2651Y", "F2B");
	sys->remove(psu_pmbus(1) + "psu_i_out");
	sys->put(psu_pmbus(1) + "psu_mfr_serial", "SHORT\n");
	vornp_psu_info_t pi;
	ASSERT_EQ(lib->psu_info(psu_id(1), &pi), 0);
	// Losing the output current takes 0x40 away from the usual 0x151, leaving 0x111; the other
	// readings are still offered.
	EXPECT_EQ(pi.caps, 0x111u);
	// A PMBus serial shorter than 18 characters is dropped whole, not returned in part.
	EXPECT_STREQ(pi.serial, "");
	EXPECT_EQ(pi.hdr.children[0], fan_id(7));

	// An unreadable presence counts as absent.
	sys->remove(psu_eeprom(1) + "psu_present");
	ASSERT_EQ(lib->psu_info(psu_id(1), &pi), 0);
	EXPECT_EQ(pi.status, 0u);
}

TEST_F(As7726, TransceiverBitmaps)
{
	const std::string cpld = std::string(dev) + "11-0060/";
	TestBitmap present(2);
	// The attribute does not exist yet, so the first call fails. The next one fails as well
	// because four bytes cannot cover 34 ports; five are required.
	EXPECT_EQ(lib->sfp_presence_bitmap_get(&present.bmap), -13);
	sys->put(cpld + "module_present_all", "01 80 00 00\n");
	EXPECT_EQ(lib->sfp_presence_bitmap_get(&present.bmap), -13);
	sys->put(cpld + "module_present_all", "01 80 00 00 02\n");
	ASSERT_EQ(lib->sfp_presence_bitmap_get(&present.bmap), 0);
	// Bytes run from the lowest port upwards: 01 in byte 0 is port 0, 80 in byte 1 is port 8 + 7 =
	// 15, and 02 in byte 4 is port 32 + 1 = 33.
	EXPECT_TRUE(present.bit(0));
	EXPECT_TRUE(present.bit(15));
	EXPECT_TRUE(present.bit(33));
	EXPECT_FALSE(present.bit(1));
	EXPECT_FALSE(present.bit(32));

	// The value is copied up to its highest set bit.
	TestBitmap stale(2, 0xffffffffu);
	sys->put(cpld + "module_present_all", "01 00 00 00 00\n");
	ASSERT_EQ(lib->sfp_presence_bitmap_get(&stale.bmap), 0);
	// Only bit 0 was copied and it was already 1, so the old ones above it survive. In the next
	// value the highest set bit is 8, so bits 0 to 8 are replaced by 0x100 and the word becomes
	// 0xffffff00. Callers must clear the bitmap first if they need exact contents.
	EXPECT_EQ(stale.words[0], 0xffffffffu);
	sys->put(cpld + "module_present_all", "00 01 00 00 00\n");
	ASSERT_EQ(lib->sfp_presence_bitmap_get(&stale.bmap), 0);
	EXPECT_EQ(stale.words[0], 0xffffff00u);

	EXPECT_EQ(lib->sfp_presence_bitmap_get(nullptr), -14);

	// A bitmap smaller than the board is not written past its end.
	TestBitmap small(1);
	sys->put(cpld + "module_present_all", "ff ff ff ff 03\n");
	ASSERT_EQ(lib->sfp_presence_bitmap_get(&small.bmap), 0);
	EXPECT_EQ(small.words[0], 0xffffffffu);
	ASSERT_EQ(lib->sfp_bitmap_get(&small.bmap), 0);

	TestBitmap los(2);
	sys->put(cpld + "module_rx_los_all", "00 00 00 00 02\n");
	ASSERT_EQ(lib->sfp_rx_los_bitmap_get(&los.bmap), 0);
	// The first four bytes read as zero, yet ports 0 to 31 are filled with ones; only ports 32 and
	// 33 follow the attribute.
	EXPECT_EQ(los.words[0], 0xffffffffu); // the QSFP ports always report loss
	EXPECT_EQ(los.words[1], 0x2u);
	sys->put(cpld + "module_rx_los_all", "garbage\n");
	EXPECT_EQ(lib->sfp_rx_los_bitmap_get(&los.bmap), -13);
}

TEST_F(As7726, TransceiverBusMapAndControls)
{
	auto map_bus = lib->fn<int (*)(int)>("vornp_sfpi_map_bus_index");
	ASSERT_NE(map_bus, nullptr);
	EXPECT_EQ(map_bus(0), 21);
	EXPECT_EQ(map_bus(33), 16);
	// Ports count from 0 to 33, so 34 is the first one outside the map.
	EXPECT_EQ(map_bus(34), -13);

	const std::string cpld = std::string(dev) + "11-0060/";
	// Attribute names count from 1 and the API from 0, so port 32 belongs to module_tx_disable_33
	// and port 33 to module_rx_los_34.
	sys->put_int(cpld + "module_tx_disable_33", 0);
	sys->put_int(cpld + "module_rx_los_34", 1);
	EXPECT_EQ(lib->sfp_control_set(32, 4, 1), 0);
	EXPECT_EQ(sys->get_int(cpld + "module_tx_disable_33"), 1);
	// Ports below 32 have no such controls and give -10, as does an unsupported control number. An
	// SFP port whose attribute is missing gives -13 instead.
	EXPECT_EQ(lib->sfp_control_set(31, 4, 1), -10);
	EXPECT_EQ(lib->sfp_control_set(32, 0, 1), -10);
	EXPECT_EQ(lib->sfp_control_set(33, 4, 1), -13); // no attribute

	int v = -1;
	EXPECT_EQ(lib->sfp_control_get(32, 4, &v), 0);
	EXPECT_EQ(v, 1);
	EXPECT_EQ(lib->sfp_control_get(33, 2, &v), 0);
	EXPECT_EQ(v, 1);
	EXPECT_EQ(lib->sfp_control_get(33, 3, &v), -13); // the CPLD has no tx_fault
	EXPECT_EQ(lib->sfp_control_get(0, 2, &v), -10);
	EXPECT_EQ(lib->sfp_control_get(32, 6, &v), -10);
}

TEST_F(As7726, FanSetsAndWatchdogArming)
{
	// Disarms the watchdog that the fixture armed, so the values checked below must have been
	// written by fan_init.
	sys->put_int(fan_dir("fan_wdt_status"), 0);
	sys->put_int(fan_dir("fan_wdt_timer"), 0);
	ASSERT_EQ(lib->fan_init(), 0);
	EXPECT_EQ(sys->get(fan_dir("fan_wdt_status")), "1");
	EXPECT_EQ(sys->get(fan_dir("fan_wdt_timer")), "240");

	// A duty of 0 is refused before anything is written, so the fixture's 38 is still there.
	EXPECT_EQ(lib->fan_percentage_set(fan_id(2), 0), -12);
	EXPECT_EQ(sys->get_int(fan_dir("fan_duty_cycle_percentage")), 38);
	EXPECT_EQ(lib->fan_percentage_set(fan_id(2), 63), 0);
	EXPECT_EQ(sys->get(fan_dir("fan_duty_cycle_percentage")), "63");
	// Fan 8 sits in PSU 2, so the duty goes to that supply's own attribute and not to the shared
	// chassis one.
	EXPECT_EQ(lib->fan_percentage_set(fan_id(8), 70), 0);
	EXPECT_EQ(sys->get(psu_pmbus(2) + "psu_fan_duty_cycle_percentage"), "70");

	sys->remove(fan_dir("fan_wdt_timer"));
	EXPECT_EQ(lib->fan_init(), -13);
	sys->remove(fan_dir("fan_duty_cycle_percentage"));
	EXPECT_EQ(lib->fan_percentage_set(fan_id(1), 50), -13);
}

TEST_F(As7726, BoardFileAndPsuFunctions)
{
	auto write_integer = lib->fn<int (*)(const char *, int)>("vornp_file_write_integer");
	auto read_binary = lib->fn<int (*)(const char *, char *, int, int)>("vornp_file_read_binary");
	auto read_string = lib->fn<int (*)(const char *, char *, int, int)>("vornp_file_read_string");
	auto serial_get = lib->fn<int (*)(int, char *, int)>("psu_pmbus_serial_number_get");
	auto type_get = lib->fn<int (*)(int, char *, int)>("get_psu_type");
	// Checked together up front, because calling a null pointer would crash the whole test
	// program.
	ASSERT_TRUE(write_integer && read_binary && read_string && serial_get && type_get);

	// The old value is longer than the new one, so leftover digits would show if the write did not
	// replace the contents. The library is given /sys paths while the fake tree takes paths below
	// /sys; both name the same attribute.
	sys->put("bus/x/value", "12345678\n");
	EXPECT_EQ(write_integer("/sys/bus/x/value", -42), 0);
	EXPECT_EQ(sys->get("bus/x/value"), "-42");
	EXPECT_EQ(write_integer("/sys/bus/x/missing", 1), -1);
	EXPECT_EQ(write_integer("/sys/bus/x/value", 123456789), -1); // does not fit 8 bytes

	char buf[8] = {};
	// The last argument is the length the file must have. It now holds the three characters of
	// -42, so 3 is accepted and 2 is not.
	EXPECT_EQ(read_binary("/sys/bus/x/value", buf, 8, 3), 0);
	EXPECT_EQ(read_binary("/sys/bus/x/value", buf, 8, 2), -1);
	EXPECT_EQ(read_binary("/sys/bus/x/value", nullptr, 8, 0), -1);
	EXPECT_EQ(read_binary("/sys/bus/x/value", buf, -1, 0), -1);
	// The filler makes a missing terminator visible: without one, buf[3] would stay z and the
	// string comparison would fail.
	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(read_string("/sys/bus/x/value", buf, 4, 3), 0);
	EXPECT_STREQ(buf, "-42");
	EXPECT_EQ(read_string("/sys/bus/x/value", buf, 4, 4), -1);

	// The serial needs room for 18 characters and the terminator.
	char serial[19];
	EXPECT_EQ(serial_get(1, serial, 18), -14);
	EXPECT_EQ(serial_get(1, nullptr, 64), -14);
	ASSERT_EQ(serial_get(1, serial, 19), 0);
	EXPECT_STREQ(serial, "SA1234567890123456");

	char model[5];
	put_psu(1, "FSF019-110G", "B2F");
	// Returns the number of characters stored, cut to the buffer: four of FSF019-110G plus the
	// terminator fill five bytes. An unknown supply or a null buffer gives 0.
	EXPECT_EQ(type_get(1, model, sizeof(model)), 4);
	EXPECT_STREQ(model, "FSF0");
	EXPECT_EQ(type_get(3, model, sizeof(model)), 0);
	EXPECT_EQ(type_get(0, nullptr, 0), 0);
}

// One step of the fan policy: sensor 4 and 5, and what the step leaves.
struct PolicyStep {
	// The policy acts on the mean of the two, so 38000 and 38002 count as 38001.
	int t4, t5;
	// Also the duty that the next step starts from, since nothing resets it in between.
	int duty_after;
	// The exact list in order; an empty one means that the step must run no command.
	std::vector<std::string> commands;
	const char *alarm; // text in the syslog reference record, or null
};

// Plays the steps in order on one library instance. Level, alarm and duty carry over, so moving or
// removing a step can change what later ones expect.
void run_policy(As7726 *t, FakeSys &sys, BoardLib &lib, const std::vector<PolicyStep> &steps,
		const std::string &label)
{
	for (size_t i = 0; i < steps.size(); i++) {
		const PolicyStep &s = steps[i];
		sys.put_int("bus/i2c/devices/55-004a/hwmon/hwmon3/temp1_input", s.t4);
		sys.put_int("bus/i2c/devices/55-004b/hwmon/hwmon3/temp1_input", s.t5);
		// Commands and the syslog record must be emptied before each step, or those of an earlier
		// step would be taken for this one's.
		shell_commands().clear();
		auto *ref = static_cast<const char **>(lib.sym("kro_syslog_reference"));
		*ref = nullptr;
		EXPECT_EQ(lib.manage_fans(), 0) << label << " step " << i;
		EXPECT_EQ(sys.get_int("bus/i2c/devices/54-0066/fan_duty_cycle_percentage"),
			  s.duty_after)
			<< label << " step " << i;
		EXPECT_EQ(shell_commands(), s.commands) << label << " step " << i;
		std::string got = lib.syslog_reference();
		if (s.alarm)
			EXPECT_NE(got.find(s.alarm), std::string::npos)
				<< label << " step " << i << ": " << got;
		else
			EXPECT_EQ(got, "") << label << " step " << i;
	}
}

// The sync has to come before the reboot, and the comparison checks that order.
const std::vector<std::string> reboot = { "sync;sync;sync", "reboot" };
const std::vector<std::string> none;

TEST_F(As7726, FanPolicyFrontToBack)
{
	// The alarm from the fourth step stays raised through both critical steps, which is why the
	// last step still has one to clear. A critical action needs a fresh rise to level 4: staying
	// there does nothing, but dropping to 60000 and climbing again triggers it a second time.
	run_policy(this, *sys, *lib,
		   {
			   { 38000, 38000, 38, none, nullptr }, // upper bound inclusive
			   { 38000, 38002, 63, none, nullptr }, // mean 38001: level 1
			   { 46000, 46002, 100, none, nullptr },
			   { 60000, 60000, 100, none, "'format': \"\"\"Temperature high\"\"\"" },
			   { 60000, 60000, 100, none, nullptr }, // raised once
			   { 67000, 67000, 100, reboot, "Temperature critical" },
			   { 67000, 67000, 100, none, nullptr }, // staying at 4
			   { 60000, 60000, 100, none, nullptr }, // 4 to 3: nothing
			   { 67000, 67000, 100, reboot, "Temperature critical" },
			   { 50000, 50000, 100, none, "Temperature high is clean" }, // level 2, below 53000
		   },
		   "f2b");
}

TEST_F(As7726, FanPolicyAlarmClearsBelowMargin)
{
	// Raising and clearing use different limits. 54000 has already left the alarm level but is not
	// below 53000, so nothing is reported until 52000.
	run_policy(this, *sys, *lib,
		   {
			   { 59000, 59000, 100, none, "Temperature high" },
			   { 54000, 54000, 100, none, nullptr },  // level 2 but not below 53000
			   { 52000, 52000, 100, none, "Temperature high is clean" },
			   { 30000, 30000, 38, none, nullptr },
			   { 250000, 250000, 38, none, nullptr }, // beyond the table: level 0
			   { -5000, -5000, 38, none, nullptr },
		   },
		   "clear");
}

TEST_F(As7726, FanPolicyBackToFrontTable)
{
	// Fan 1 alone selects the table; the other five still report front-to-back. The limits move
	// with it: 34001 already asks for 63 here, whereas front-to-back stays at 38 up to 38000.
	sys->put_int(fan_dir("fan1_direction"), 0);
	run_policy(this, *sys, *lib,
		   {
			   { 34000, 34000, 38, none, nullptr },
			   { 34001, 34001, 63, none, nullptr },
			   { 59000, 59000, 100, none, nullptr },
			   { 59001, 59001, 100, none, "Temperature high" },
			   { 53000, 53000, 100, none, "Temperature high is clean" },
			   { 67001, 67001, 100, reboot, "Temperature critical" },
		   },
		   "b2f");
}

TEST_F(As7726, FanPolicyForcesFullDutyWhileAFanIsBad)
{
	// At this temperature the table asks for 38, so a duty of 100 can only come from the bad fan.
	set_sensors(30000, 30000);
	sys->put_int(fan_dir("fan4_present"), 0);
	ASSERT_EQ(lib->manage_fans(), 0);
	EXPECT_EQ(sys->get_int(fan_dir("fan_duty_cycle_percentage")), 100);
	ASSERT_EQ(lib->manage_fans(), 0);
	EXPECT_EQ(sys->get_int(fan_dir("fan_duty_cycle_percentage")), 100);

	sys->put_int(fan_dir("fan4_present"), 1);
	// A recovered fan takes two runs to return to normal: this one still sees the flag set by the
	// earlier run, and the next one goes back to the table.
	ASSERT_EQ(lib->manage_fans(), 0); // forced flag still holds this step
	EXPECT_EQ(sys->get_int(fan_dir("fan_duty_cycle_percentage")), 100);
	ASSERT_EQ(lib->manage_fans(), 0);
	EXPECT_EQ(sys->get_int(fan_dir("fan_duty_cycle_percentage")), 38);

	sys->put_int(fan_dir("fan6_fault"), 1);
	ASSERT_EQ(lib->manage_fans(), 0);
	EXPECT_EQ(sys->get_int(fan_dir("fan_duty_cycle_percentage")), 100);
}

TEST_F(As7726, FanPolicyFailures)
{
	// Unreadable sensor: fallback duty, -13, nothing else.
	sys->remove(std::string(dev) + "55-004b/hwmon/hwmon3/temp1_input");
	EXPECT_EQ(lib->manage_fans(), -13);
	// 75 is not among the duties the policy steps expect, 38, 63 and 100, so it shows that the
	// fallback was used.
	EXPECT_EQ(sys->get_int(fan_dir("fan_duty_cycle_percentage")), 75);
	set_sensors(30000, 30000);

	// Unreadable duty: -13 and no change.
	sys->put(fan_dir("fan_duty_cycle_percentage"), "");
	// The attribute exists but is empty, which counts as unreadable just like the removed one
	// below.
	EXPECT_EQ(lib->manage_fans(), -13);
	EXPECT_EQ(sys->get(fan_dir("fan_duty_cycle_percentage")), "");
	sys->remove(fan_dir("fan_duty_cycle_percentage"));
	EXPECT_EQ(lib->manage_fans(), -13);
}

TEST_F(As7726, FanPolicyRearmsTheWatchdog)
{
	set_sensors(30000, 30000);
	sys->put_int(fan_dir("fan_wdt_status"), 0);
	sys->put_int(fan_dir("fan_wdt_timer"), 7);
	ASSERT_EQ(lib->manage_fans(), 0);
	EXPECT_EQ(sys->get(fan_dir("fan_wdt_status")), "1");
	EXPECT_EQ(sys->get(fan_dir("fan_wdt_timer")), "240");
	EXPECT_NE(lib->syslog_reference().find("Fan-WDT Disable"), std::string::npos);

	// A missing watchdog does not stop the policy.
	sys->remove(fan_dir("fan_wdt_status"));
	sys->remove(fan_dir("fan_wdt_timer"));
	set_sensors(40000, 40000);
	ASSERT_EQ(lib->manage_fans(), 0);
	// 40000 lies above the 38000 limit, so the change from 38 to 63 shows that the table was still
	// applied.
	EXPECT_EQ(sys->get_int(fan_dir("fan_duty_cycle_percentage")), 63);
}

} // namespace

namespace {

TEST_F(As7726, LogLinesCarryTheModulePrefix)
{
	// Capture has to be on before the first call, or its lines would be missing from the
	// comparison.
	lib->capture_log("x86_64_accton_as7726_32x");
	struct Case {
		std::function<void()> call;
		const char *line;
	} cases[] = {
		{ [&] { sys->remove(psu_eeprom(1) + "psu_present");
			vornp_psu_info_t pi;
			lib->psu_info(psu_id(1), &pi); },
		  "[x86_64_accton_as7726_32x] Unable to read status from file(/sys/bus/i2c/devices/50-0053/psu_present)\r\n\n"
		  "[x86_64_accton_as7726_32x] Unable to read PSU(1) node(psu_present)\r\n\n" },
		{ [&] { lib->sfp_is_present(3); },
		  "[x86_64_accton_as7726_32x] Unable to read present status from port(3)\r\n\n" },
		{ [&] { TestBitmap b(2);
			lib->sfp_presence_bitmap_get(&b.bmap); },
		  "[x86_64_accton_as7726_32x] Unable to open the module_present_all device file of CPLD3.\n" },
		{ [&] { int v;
			lib->sfp_control_get(32, 3, &v); },
		  "[x86_64_accton_as7726_32x] Unable to read tx_fault status from port(32)\r\n\n" },
		{ [&] { sys->remove("bus/i2c/devices/54-0066/fan2_fault");
			vornp_fan_info_t fi;
			lib->fan_info(fan_id(2), &fi); },
		  "[x86_64_accton_as7726_32x] Unable to read status from file (/sys/bus/i2c/devices/54-0066/fan2_fault)\r\n\n" },
	};
	for (const Case &c : cases) {
		c.call();
		// The whole text is compared, including the line endings, so an extra line or one left
		// over from the previous case fails too.
		EXPECT_EQ(lib->take_log(), c.line);
	}
}

} // namespace
