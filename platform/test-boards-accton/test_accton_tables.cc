// LEDs and thermal sensors of the four Accton libraries from one table per
// board: the records, the values read from and written to the board's
// files, and what a missing file or a wrong id gives.
#include "board_lib.h"
#include "fake_sys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace boards_test;

namespace {

// Must stay above the tables that build their paths from it: globals of one file are initialised
// in the order they are defined.
const std::string dev = "bus/i2c/devices/";
const std::string cores = "devices/platform/coretemp.0/hwmon/hwmon0/";

// A driver value read back as a mode, with the record's capabilities.
struct LedRead {
	// The value goes into the LED's file and the mode is what led_info must then report. On the
	// as7726, { 1, 1, 16, ... } means that "1" in LED 1's file reads as mode 16.
	int led, value, mode;
	uint32_t caps;
};

// A call that writes a LED: mode_set(led, arg), or set(led, arg) for
// on/off; its status and the text the file then holds ("" = untouched).
struct LedWrite {
	bool on_off;
	// With a nonzero rc the text is not used: the test then compares the file with what it held
	// before the call.
	int led, arg, rc;
	const char *text;
};

// One row drives all the AccLeds tests of a board. Names and descriptions are both indexed by LED
// number minus one and must have the same length.
struct LedBoard {
	const char *name;
	const char *lib;
	const char *dir; // below /sys; the LED name and "/brightness" follow
	std::vector<const char *> names; // by index, from LED 1
	std::vector<const char *> descriptions;
	std::vector<LedRead> reads;
	std::vector<LedWrite> writes;
	int init_value; // what the start-up writes to LEDs 1 and 2; -1: nothing
	int missing;    // the LED whose file is removed
	// What led_mode_set returns once that file is gone.
	int missing_set_rc;
};

// The writes of a board run in order on the same files. On the as7726, mode 18 puts "4" into LED
// 2's file, switching it on is refused with -10 and leaves "4", and switching it off writes "0".
// Mode 17 on LED 1 is accepted there, yet the file gets "0".
const LedBoard led_boards[] = {
	{ "as7726", BOARDS_LIB_AS7726, "class/leds/accton_as7726_32x_led::",
	  { "diag", "loc", "fan", "psu1", "psu2" },
	  { "LED 1 (DIAG LED)", "LED 2 (LOC LED)", "LED 3 (FAN LED)", "LED 4 (PSU1 LED)",
	    "LED 5 (PSU2 LED)" },
	  { { 1, 0, 0, 0x10401 }, { 1, 1, 16, 0x10401 }, { 1, 3, 10, 0x10401 }, { 1, 2, 0, 0x10401 },
	    { 2, 4, 18, 0x40001 }, { 2, 0, 0, 0x40001 }, { 3, 9, 22, 0x400000 },
	    { 5, 9, 22, 0x400000 } },
	  { { false, 1, 16, 0, "1" }, { false, 1, 10, 0, "3" }, { false, 1, 0, 0, "0" },
	    { false, 2, 18, 0, "4" }, { false, 1, 17, 0, "0" }, { true, 2, 1, -10, "4" },
	    { true, 2, 0, 0, "0" } },
	  0, 4, -13 },
	{ "as5835", BOARDS_LIB_AS5835, "class/leds/as5835_54x_led::",
	  { "loc", "diag", "psu1", "psu2", "fan" },
	  { "Chassis LED 1 (LOC LED)", "Chassis LED 2 (DIAG LED)", "Chassis LED 3 (PSU1 LED)",
	    "Chassis LED 4 (PSU2 LED)", "Chassis LED 5 (FAN LED)" },
	  { { 1, 0, 0, 0x2001 }, { 1, 3, 12, 0x2001 }, { 1, 4, 13, 0x2001 }, { 1, 10, 0, 0x2001 },
	    { 2, 1, 16, 0x11001 }, { 2, 3, 12, 0x11001 }, { 5, 9, 22, 0x400001 },
	    { 3, 9, 22, 0x400001 } },
	  { { false, 1, 13, 0, "4" }, { false, 2, 12, 0, "3" }, { true, 2, 0, 0, "0" },
	    { true, 2, 1, -10, "0" } },
	  -1, 4, -13 },
};

// Both AS4630 boards share LED names, records and driver values.
const std::vector<const char *> as4630_led_names = { "diag", "pri", "poe", "stk1",
						     "stk2", "fan", "psu1", "psu2" };
const std::vector<const char *> as4630_led_descriptions = {
	"LED 1 (DIAG LED)", "LED 2 (PRI LED)",  "LED 3 (POE LED)",  "LED 4 (STK1 LED)",
	"LED 5 (STK2 LED)", "LED 6 (FAN LED)", "LED 7 (PSU1 LED)", "LED 8 (PSU2 LED)",
};
// Value 3 on LED 4 checks a driver value that is reported as mode 0 although the file does not
// hold 0.
const std::vector<LedRead> as4630_led_reads = {
	{ 1, 0, 0, 0x31001 },  { 1, 1, 16, 0x31001 }, { 1, 2, 12, 0x31001 }, { 1, 5, 17, 0x31001 },
	{ 2, 2, 12, 0x11001 }, { 3, 1, 16, 0x11001 }, { 4, 1, 16, 0x10001 }, { 5, 0, 0, 0x10001 },
	{ 6, 9, 22, 0x400000 }, { 8, 9, 22, 0x400000 }, { 4, 3, 0, 0x10001 },
};
// These agree with the reads above: mode 17 writes "5", which LED 1 reads back as 17, and
// switching LED 3 on writes "1", which it reads back as mode 16.
const std::vector<LedWrite> as4630_led_writes = {
	{ false, 1, 17, 0, "5" }, { true, 3, 1, 0, "1" }, { true, 3, 0, 0, "0" },
};

// Copies the vectors above while globals are being initialised, so it has to follow them. The rows
// differ only in board name, library and the prefix of the LED directories.
const LedBoard as4630_led_boards[] = {
	{ "as4630pe", BOARDS_LIB_AS4630PE, "class/leds/", as4630_led_names,
	  as4630_led_descriptions, as4630_led_reads, as4630_led_writes, 1, 7, -13 },
	{ "as4630te", BOARDS_LIB_AS4630TE, "class/leds/as4630_54te::", as4630_led_names,
	  as4630_led_descriptions, as4630_led_reads, as4630_led_writes, 1, 7, -13 },
};

// Gives each test a fresh fake /sys and a freshly loaded library, with a brightness file for every
// LED of the board.
class AccLeds : public ::testing::TestWithParam<LedBoard> {
protected:
	void SetUp() override
	{
		sys = std::make_unique<FakeSys>();
		// The library takes its root from sys, so the directory has to exist first.
		lib = std::make_unique<BoardLib>(GetParam().lib, sys->root());
		for (int l = 1; l <= count(); l++)
			sys->put(path(l), "9\n");
	}

	int count() const { return (int)GetParam().names.size(); }

	// LEDs count from 1 and only 1 to count() may be passed, as the index is not checked. LED 2 of
	// the as7726 gives "class/leds/accton_as7726_32x_led::loc/brightness".
	std::string path(int led) const
	{
		return std::string(GetParam().dir) + GetParam().names[led - 1] + "/brightness";
	}

	// Members are destroyed in reverse order, so the library is unloaded before its directory is
	// deleted. Keep sys above lib.
	std::unique_ptr<FakeSys> sys;
	std::unique_ptr<BoardLib> lib;
};

TEST_P(AccLeds, RecordsFollowTheDriverValue)
{
	const LedBoard &b = GetParam();
	for (const LedRead &c : b.reads) {
		sys->put(path(c.led), std::to_string(c.value) + "\n");
		vornp_led_info_t li;
		// Stops the test on failure, since the checks below need a filled record.
		ASSERT_EQ(lib->led_info(led_id(c.led), &li), 0) << c.led;
		EXPECT_EQ(li.mode, c.mode) << c.led << "/" << c.value;
		// Status follows from the expected mode and is not in the table: 0x5 for a nonzero mode,
		// 0x1 for mode 0.
		EXPECT_EQ(li.status, c.mode ? 0x5u : 0x1u) << c.led << "/" << c.value;
		EXPECT_EQ(li.caps, c.caps) << c.led;
		EXPECT_EQ(li.hdr.id, led_id(c.led));
		EXPECT_STREQ(li.hdr.description, b.descriptions[c.led - 1]);
	}
}

TEST_P(AccLeds, WritesTheDriverValueOfAMode)
{
	for (const LedWrite &w : GetParam().writes) {
		// Taken before the call, because earlier rows may have changed this file.
		std::string before = sys->get(path(w.led));
		int rc = w.on_off ? lib->led_set(led_id(w.led), w.arg)
				  : lib->led_mode_set(led_id(w.led), w.arg);
		EXPECT_EQ(rc, w.rc) << w.led << (w.on_off ? " set " : " mode ") << w.arg;
		// A refused call leaves the file alone; the text ends at a NUL.
		EXPECT_STREQ(sys->get(path(w.led)).c_str(), w.rc ? before.c_str() : w.text)
			<< w.led << (w.on_off ? " set " : " mode ") << w.arg;
	}
}

TEST_P(AccLeds, StartUp)
{
	const LedBoard &b = GetParam();
	// The seeds end in a newline and the library's own text does not. That tells a rewritten LED 1
	// ("1") from an untouched one ("1\n") on boards whose start-up value is 1.
	sys->put(path(1), "1\n");
	sys->put(path(2), "4\n");
	EXPECT_EQ(lib->led_init(), 0);
	std::string init = std::to_string(b.init_value);
	// A negative init_value expects the seeds to survive led_init.
	EXPECT_STREQ(sys->get(path(1)).c_str(), b.init_value < 0 ? "1\n" : init.c_str());
	EXPECT_STREQ(sys->get(path(2)).c_str(), b.init_value < 0 ? "4\n" : init.c_str());
}

TEST_P(AccLeds, MissingFilesAndWrongIds)
{
	const LedBoard &b = GetParam();
	vornp_led_info_t li;
	// An index past the last LED, index 0 and an id of another object type must all give -12,
	// while every LED file is still present.
	EXPECT_EQ(lib->led_info(led_id(count() + 1), &li), -12);
	EXPECT_EQ(lib->led_mode_set(led_id(count() + 1), 0), -12);
	EXPECT_EQ(lib->led_set(led_id(count() + 1), 0), -12);
	EXPECT_EQ(lib->led_info(led_id(0), &li), -12);
	EXPECT_EQ(lib->led_info(fan_id(1), &li), -12);

	sys->remove(path(b.missing));
	EXPECT_EQ(lib->led_info(led_id(b.missing), &li), -13);
	// The record's fixed part is filled in even when the brightness cannot be read.
	EXPECT_STREQ(li.hdr.description, b.descriptions[b.missing - 1]);
	EXPECT_EQ(lib->led_mode_set(led_id(b.missing), 22), b.missing_set_rc);
}

// Names each test after its board, as in Boards/AccLeds.StartUp/as7726. GoogleTest wants these
// names unique within a suite and made of letters, digits and underscores.
std::string led_board_name(const ::testing::TestParamInfo<LedBoard> &info)
{
	return info.param.name;
}

// The two instantiations of one fixture need different prefixes, here Boards and As4630.
INSTANTIATE_TEST_SUITE_P(Boards, AccLeds, ::testing::ValuesIn(led_boards), led_board_name);
INSTANTIATE_TEST_SUITE_P(As4630, AccLeds, ::testing::ValuesIn(as4630_led_boards),
			 led_board_name);

// One sensor below the CPU cores: its file below /sys and its record.
struct Sensor {
	// Starts at 2 in the tables, because thermal 1 is the CPU core reading.
	int id;
	std::string file;
	const char *description;
	// 0 for a sensor of the board itself, the supply's id for one inside a power supply.
	vornp_oid_t parent;
	int t1, t2, t3;
};

struct ThermalBoard {
	const char *name;
	const char *lib;
	// The N of each tempN_input file; the numbers have gaps and differ between boards.
	std::vector<int> core_files; // coretemp inputs; the hottest counts
	int core_t1, core_t2, core_t3;
	std::vector<Sensor> sensors;
	int missing_rc; // a sensor whose file is gone
};

// Expands to three initialisers, so that one word fills t1 to t3 of a sensor or core_t1 to core_t3
// of a board. Parentheses around it would break that.
#define DEFAULT_THRESHOLDS 45000, 55000, 60000

// Sensor ids must run from 2 without gaps, since count() + 1 is used as the first wrong id. The
// as4630te row spells out its thresholds because its cores, board sensors and supply sensors each
// have different ones.
const ThermalBoard thermal_boards[] = {
	{ "as7726", BOARDS_LIB_AS7726, { 2, 3, 4, 5 }, DEFAULT_THRESHOLDS,
	  { { 2, dev + "55-0048/hwmon/hwmon3/temp1_input", "LM75-1-48", 0, DEFAULT_THRESHOLDS },
	    { 3, dev + "55-0049/hwmon/hwmon3/temp1_input", "LM75-2-49", 0, DEFAULT_THRESHOLDS },
	    { 4, dev + "55-004a/hwmon/hwmon3/temp1_input", "LM75-3-4A", 0, DEFAULT_THRESHOLDS },
	    { 5, dev + "55-004b/hwmon/hwmon3/temp1_input", "LM75-4-4B", 0, DEFAULT_THRESHOLDS },
	    { 6, dev + "54-004c/hwmon/hwmon3/temp1_input", "LM75-5-4C", 0, DEFAULT_THRESHOLDS },
	    { 7, dev + "50-005b/hwmon/hwmon9/psu_temp1_input", "PSU-1 Thermal Sensor 1", psu_id(1),
	      DEFAULT_THRESHOLDS },
	    { 8, dev + "49-0058/hwmon/hwmon9/psu_temp1_input", "PSU-2 Thermal Sensor 1", psu_id(2),
	      DEFAULT_THRESHOLDS } },
	  -13 },
	{ "as5835", BOARDS_LIB_AS5835, { 4, 8, 10, 14 }, DEFAULT_THRESHOLDS,
	  { { 2, dev + "18-004b/hwmon/hwmon2/temp1_input", "LM75-1-4B", 0, DEFAULT_THRESHOLDS },
	    { 3, dev + "19-004c/hwmon/hwmon2/temp1_input", "LM75-2-4C", 0, DEFAULT_THRESHOLDS },
	    { 4, dev + "20-0049/hwmon/hwmon2/temp1_input", "LM75-3-49", 0, DEFAULT_THRESHOLDS },
	    { 5, dev + "21-004a/hwmon/hwmon2/temp1_input", "LM75-4-4A", 0, DEFAULT_THRESHOLDS },
	    { 6, dev + "11-0058/hwmon/hwmon5/psu_temp1_input", "PSU-1 Thermal Sensor 1", psu_id(1),
	      DEFAULT_THRESHOLDS },
	    { 7, dev + "12-005b/hwmon/hwmon5/psu_temp1_input", "PSU-2 Thermal Sensor 1", psu_id(2),
	      DEFAULT_THRESHOLDS } },
	  -11 },
	{ "as4630pe", BOARDS_LIB_AS4630PE, { 1, 4, 8, 10 }, DEFAULT_THRESHOLDS,
	  { { 2, dev + "24-004b/hwmon/hwmon4/temp1_input", "LM75-1-4B", 0, DEFAULT_THRESHOLDS },
	    { 3, dev + "25-004a/hwmon/hwmon4/temp1_input", "LM75-2-4A", 0, DEFAULT_THRESHOLDS },
	    { 4, dev + "14-0048/hwmon/hwmon4/temp1_input", "LM75-3-48", 0, DEFAULT_THRESHOLDS },
	    { 5, dev + "10-0058/hwmon/hwmon7/psu_temp1_input", "PSU-1 Thermal Sensor 1", psu_id(1),
	      DEFAULT_THRESHOLDS },
	    { 6, dev + "11-0059/hwmon/hwmon7/psu_temp1_input", "PSU-2 Thermal Sensor 1", psu_id(2),
	      DEFAULT_THRESHOLDS } },
	  -13 },
	{ "as4630te", BOARDS_LIB_AS4630TE, { 1, 4, 8, 10 }, 70000, 75000, 80000,
	  { { 2, dev + "24-004b/hwmon/hwmon4/temp1_input", "LM75-1-4B", 0, 65000, 70000, 75000 },
	    { 3, dev + "25-004a/hwmon/hwmon4/temp1_input", "LM75-2-4A", 0, 65000, 70000, 75000 },
	    { 4, dev + "14-0048/hwmon/hwmon4/temp1_input", "LM77-3-48", 0, 65000, 70000, 75000 },
	    { 5, dev + "10-0058/hwmon/hwmon7/psu_temp1_input", "PSU-1 Thermal Sensor 1", psu_id(1),
	      45000, 50000, 55000 },
	    { 6, dev + "11-0059/hwmon/hwmon7/psu_temp1_input", "PSU-2 Thermal Sensor 1", psu_id(2),
	      45000, 50000, 55000 } },
	  -11 },
};

// Like AccLeds, but with temperatures: each sensor file holds a value computed from its id, so the
// tests need no table of readings.
class AccThermals : public ::testing::TestWithParam<ThermalBoard> {
protected:
	void SetUp() override
	{
		sys = std::make_unique<FakeSys>();
		lib = std::make_unique<BoardLib>(GetParam().lib, sys->root());
		// Every sensor its own value; the last core is the hottest.
		int i = 0;
		// Four core files get 40000, 41000, 42000 and 43000 in the order listed.
		for (int c : GetParam().core_files)
			sys->put_int(core(c), 40000 + 1000 * i++);
		for (const Sensor &s : GetParam().sensors)
			sys->put_int(s.file, value(s.id));
	}

	static std::string core(int c) { return cores + "temp" + std::to_string(c) + "_input"; }
	// Sensor 2 reads 30200 and sensor 8 reads 30800. Values differ by id and stay below the cores'
	// 40000, so a reading taken from the wrong file shows.
	static int value(int id) { return 30000 + 100 * id; }
	// The added 1 is the CPU core sensor, which is not in the sensors list.
	int count() const { return 1 + (int)GetParam().sensors.size(); }

	std::unique_ptr<FakeSys> sys;
	std::unique_ptr<BoardLib> lib;
};

TEST_P(AccThermals, Records)
{
	const ThermalBoard &b = GetParam();
	vornp_thermal_info_t ti;

	ASSERT_EQ(lib->thermal_info(thermal_id(1), &ti), 0);
	// The highest core must win: with four files this is 40000 + 1000 * 3 = 43000, so returning
	// the first core or an average would fail.
	EXPECT_EQ(ti.mcelsius, 40000 + 1000 * ((int)b.core_files.size() - 1));
	EXPECT_STREQ(ti.hdr.description, "CPU Core");
	EXPECT_EQ(ti.hdr.id, thermal_id(1));
	EXPECT_EQ(ti.hdr.parent, 0u);
	EXPECT_EQ(ti.status, 0x1u);
	EXPECT_EQ(ti.caps, 0xfu);
	EXPECT_EQ(ti.threshold_1, b.core_t1);
	EXPECT_EQ(ti.threshold_2, b.core_t2);
	EXPECT_EQ(ti.threshold_3, b.core_t3);

	// Each sensor shows its own file's value, supply sensors included.
	for (const Sensor &s : b.sensors) {
		// One record is reused for every sensor, so a failed call must end the test before the old
		// contents are compared.
		ASSERT_EQ(lib->thermal_info(thermal_id(s.id), &ti), 0) << s.id;
		EXPECT_EQ(ti.mcelsius, value(s.id)) << s.id;
		EXPECT_STREQ(ti.hdr.description, s.description);
		EXPECT_EQ(ti.hdr.id, thermal_id(s.id));
		EXPECT_EQ(ti.hdr.parent, s.parent) << s.id;
		EXPECT_EQ(ti.status, 0x1u);
		EXPECT_EQ(ti.caps, 0xfu);
		EXPECT_EQ(ti.threshold_1, s.t1) << s.id;
		EXPECT_EQ(ti.threshold_2, s.t2) << s.id;
		EXPECT_EQ(ti.threshold_3, s.t3) << s.id;
	}
}

TEST_P(AccThermals, UnreadableSensorsAndWrongIds)
{
	const ThermalBoard &b = GetParam();
	vornp_thermal_info_t ti;

	// The last index plus one, index 0 and a supply's id are refused alike.
	EXPECT_EQ(lib->thermal_info(thermal_id(count() + 1), &ti), -12);
	EXPECT_EQ(lib->thermal_info(thermal_id(0), &ti), -12);
	EXPECT_EQ(lib->thermal_info(psu_id(1), &ti), -12);

	// A sensor that cannot be read gives no reading, only its record.
	for (const Sensor &s : b.sensors) {
		sys->remove(s.file);
		// Filled with 0xff so that the 0 expected below has to be written by the call and cannot
		// be left over from before.
		memset(&ti, 0xff, sizeof(ti));
		EXPECT_EQ(lib->thermal_info(thermal_id(s.id), &ti), b.missing_rc) << s.id;
		EXPECT_EQ(ti.mcelsius, 0) << s.id;
		EXPECT_STREQ(ti.hdr.description, s.description);
	}
	// The core reader's own status passes through.
	sys->remove(core(b.core_files.back()));
	// Removing one core file is enough to fail the whole reading. The status is -11 on every
	// board, also where a missing sensor file gives -13.
	EXPECT_EQ(lib->thermal_info(thermal_id(1), &ti), -11);
}

std::string thermal_board_name(const ::testing::TestParamInfo<ThermalBoard> &info)
{
	return info.param.name;
}

// Runs both thermal tests once for each row of thermal_boards.
INSTANTIATE_TEST_SUITE_P(Boards, AccThermals, ::testing::ValuesIn(thermal_boards),
			 thermal_board_name);

} // namespace

namespace {

// System information: platform name, top-level ids, CPLD versions, ONIE.
struct SystemBoard {
	const char *name;
	const char *lib;
	const char *platform;
	// Thermals counts only the sensors without a parent: the as7726 answers for thermals 1 to 8
	// but lists 6, since 7 and 8 belong to its supplies.
	int thermals, leds, psus, fans; // the listed ids, in this order
	std::vector<const char *> cplds; // device directories with a version
	const char *versions;            // their versions 1, 10, 19, ... joined
	const char *idprom;              // below the I2C devices
};

const SystemBoard system_boards[] = {
	{ "as7726", BOARDS_LIB_AS7726, "x86-64-accton-as7726-32x-r0", 6, 5, 2, 6,
	  { "11-0060", "12-0062", "13-0064" }, "1.10.19", "0-0056/eeprom" },
	{ "as5835", BOARDS_LIB_AS5835, "x86-64-accton-as5835-54x-r0", 5, 5, 2, 5,
	  { "3-0060", "3-0061", "3-0062", "3-0063" }, "1.10.19.28", "1-0057/eeprom" },
	{ "as4630pe", BOARDS_LIB_AS4630PE, "x86-64-accton-as4630-54pe-r0", 4, 8, 2, 3,
	  { "3-0060" }, "1", "1-0057/eeprom" },
	{ "as4630te", BOARDS_LIB_AS4630TE, "x86-64-accton-as4630-54te-r0", 4, 8, 2, 3,
	  { "3-0060" }, "1", "1-0057/eeprom" },
};

// Only loads the library on an empty fake /sys; each test adds the files it needs, so that it can
// also check the calls without them.
class AccSystem : public ::testing::TestWithParam<SystemBoard> {
protected:
	void SetUp() override
	{
		sys = std::make_unique<FakeSys>();
		lib = std::make_unique<BoardLib>(GetParam().lib, sys->root());
	}

	// Builds the expected list in the order the library must report it: thermals, LEDs, supplies,
	// fans, each numbered from 1.
	std::vector<vornp_oid_t> listed() const
	{
		const SystemBoard &b = GetParam();
		std::vector<vornp_oid_t> ids;
		for (int i = 1; i <= b.thermals; i++)
			ids.push_back(thermal_id(i));
		for (int i = 1; i <= b.leds; i++)
			ids.push_back(led_id(i));
		for (int i = 1; i <= b.psus; i++)
			ids.push_back(psu_id(i));
		for (int i = 1; i <= b.fans; i++)
			ids.push_back(fan_id(i));
		return ids;
	}

	std::unique_ptr<FakeSys> sys;
	std::unique_ptr<BoardLib> lib;
};

TEST_P(AccSystem, PlatformNameAndIds)
{
	EXPECT_STREQ(lib->platform_get(), GetParam().platform);

	std::vector<vornp_oid_t> want = listed();
	int n = (int)want.size();
	// Five entries more than the board has, preset to 0xffffffff. The as7726 lists 6 + 5 + 2 + 6 =
	// 19 ids, so its table has 24 entries and the last 5 must come back as 0.
	std::vector<vornp_oid_t> ids(n + 5, 0xffffffffu);
	ASSERT_EQ(lib->oids_get(ids.data(), n + 5), 0);
	want.resize(n + 5, 0);
	EXPECT_EQ(ids, want);

	// A table smaller than the board's list is not written past its end.
	std::fill(ids.begin(), ids.end(), 0xffffffffu);
	// With room for 5, the call still succeeds and gives the first 5 ids; the sixth entry must
	// keep its preset value.
	ASSERT_EQ(lib->oids_get(ids.data(), 5), 0);
	EXPECT_EQ(std::vector<vornp_oid_t>(ids.begin(), ids.begin() + 5),
		  std::vector<vornp_oid_t>(want.begin(), want.begin() + 5));
	EXPECT_EQ(ids[5], 0xffffffffu);
	// A null table and a negative size are both refused with -14.
	EXPECT_EQ(lib->oids_get(nullptr, 5), -14);
	EXPECT_EQ(lib->oids_get(ids.data(), -1), -14);
}

TEST_P(AccSystem, CpldVersions)
{
	const SystemBoard &b = GetParam();
	vornp_platform_info_t pi = {};

	EXPECT_EQ(lib->platform_info_get(nullptr), -14);
	// Every CPLD must answer.
	for (size_t i = 0; i < b.cplds.size(); i++) {
		// Checked before the file of CPLD i is added, so the call is tried with 0, 1, and so on up
		// to all but one of the files present, and must fail each time without leaving a string
		// behind.
		EXPECT_EQ(lib->platform_info_get(&pi), -13) << i;
		EXPECT_EQ(pi.cpld_versions, nullptr);
		sys->put_int(dev + b.cplds[i] + "/version", 9 * (int)i + 1);
	}
	ASSERT_EQ(lib->platform_info_get(&pi), 0);
	EXPECT_STREQ(pi.cpld_versions, b.versions);
	// The string belongs to the library, which releases it and must also clear the pointer. The
	// null call after it passes by returning.
	lib->platform_info_free(&pi);
	EXPECT_EQ(pi.cpld_versions, nullptr);
	lib->platform_info_free(nullptr);
}

TEST_P(AccSystem, OnieEeprom)
{
	const std::string idprom = dev + GetParam().idprom;
	uint8_t *data = nullptr;
	// Starts at -1 so that the 0 expected after a failed read has to come from the call.
	int size = -1;

	EXPECT_EQ(lib->onie_data_get(&data, &size), -13);
	EXPECT_EQ(size, 0);
	EXPECT_EQ(data, nullptr);
	// A short image is no system EEPROM.
	for (size_t n : { 100, 255 }) {
		// 255 is one byte short of the 256 that are needed, and the failed call must leave no
		// buffer to free.
		sys->put(idprom, std::string(n, 'x'));
		EXPECT_EQ(lib->onie_data_get(&data, &size), -13) << n;
		EXPECT_EQ(size, 0);
		EXPECT_EQ(data, nullptr);
	}
	std::string image(256, '\0');
	memcpy(&image[0], "TlvInfo", 7);
	// A nonzero last byte, so that a copy cut short does not compare equal to the zero-filled
	// image.
	image[255] = 0x5a;
	sys->put(idprom, image);
	ASSERT_EQ(lib->onie_data_get(&data, &size), 0);
	ASSERT_EQ(size, 256);
	EXPECT_EQ(memcmp(data, image.data(), 256), 0);
	// The buffer was allocated inside the library, so it is released with the library's own
	// kro_free.
	lib->fn<void (*)(void *)>("kro_free")(data);
	EXPECT_EQ(lib->onie_data_get(nullptr, &size), -14);
	EXPECT_EQ(lib->onie_data_get(&data, nullptr), -14);
}

// A lambda does the work of the name functions used for the suites above.
INSTANTIATE_TEST_SUITE_P(Boards, AccSystem, ::testing::ValuesIn(system_boards),
			 [](const ::testing::TestParamInfo<SystemBoard> &info) {
				 return std::string(info.param.name);
			 });

} // namespace

namespace {

// A transceiver port: the CPLD directory with its signals and its I2C bus.
struct SfpPort {
	// Counted from 0, while the presence files count from 1.
	int port;
	const char *cpld;
	int bus;
};

struct SfpBoard {
	const char *name;
	const char *lib;
	int first, last;            // the transceiver ports
	std::vector<SfpPort> ports; // a sample of them
	int below, above;           // status of a port below or above them
	int dom_below;              // the same for the diagnostics page
	int dev_bad;                // the same for transfers on a port's bus
};

// Samples sit where the wiring changes: on the as5835, port 37 is on CPLD 3-0061 and port 38 on
// 3-0062, and port 53 leaves the port + 42 pattern of the buses before it. The as4630 rows start
// at port 48, so the ports below it exist as numbers but have no transceiver.
const SfpBoard sfp_boards[] = {
	{ "as7726", BOARDS_LIB_AS7726, 0, 33,
	  { { 0, "11-0060", 21 }, { 5, "11-0060", 25 }, { 32, "11-0060", 15 }, { 33, "11-0060", 16 } },
	  -13, -13, -13, -13 },
	{ "as5835", BOARDS_LIB_AS5835, 0, 53,
	  { { 0, "3-0061", 42 }, { 37, "3-0061", 79 }, { 38, "3-0062", 80 }, { 47, "3-0062", 89 },
	    { 53, "3-0062", 27 } },
	  -13, -13, -13, -13 },
	{ "as4630pe", BOARDS_LIB_AS4630PE, 48, 53,
	  { { 48, "3-0060", 18 }, { 50, "3-0060", 20 }, { 53, "3-0060", 23 } }, -10, -13, -10, -13 },
	{ "as4630te", BOARDS_LIB_AS4630TE, 48, 53,
	  { { 48, "3-0060", 18 }, { 50, "3-0060", 20 }, { 53, "3-0060", 23 } }, -12, -12, -10, -12 },
};

// Holds a 512-byte module image: the EEPROM page in bytes 0 to 255 and the diagnostics page in
// bytes 256 to 511. Tests put it, or a shortened piece of it, behind a port's bus.
class AccSfps : public ::testing::TestWithParam<SfpBoard> {
protected:
	void SetUp() override
	{
		sys = std::make_unique<FakeSys>();
		lib = std::make_unique<BoardLib>(GetParam().lib, sys->root());
		image.resize(512);
		for (int i = 0; i < 512; i++)
			image[i] = (char)(i * 7);
	}

	// Bus 21 gives "bus/i2c/devices/21-0050/eeprom".
	static std::string eeprom(int bus) { return dev + std::to_string(bus) + "-0050/eeprom"; }

	std::string image;
	std::unique_ptr<FakeSys> sys;
	std::unique_ptr<BoardLib> lib;
};

TEST_P(AccSfps, PortsAndPresence)
{
	const SfpBoard &b = GetParam();
	TestBitmap all(2);
	ASSERT_EQ(lib->sfp_bitmap_get(&all.bmap), 0);
	// Two words hold 64 bits, and all of them are checked: ports outside first to last must be
	// clear, such as 0 to 47 and 54 to 63 on the as4630 boards.
	for (int p = 0; p < 64; p++)
		EXPECT_EQ(all.bit(p), p >= b.first && p <= b.last) << p;
	EXPECT_EQ(lib->sfp_bitmap_get(nullptr), -14);

	for (const SfpPort &p : b.ports) {
		// Port 0 is module_present_1, hence the + 1.
		std::string file = dev + p.cpld + "/module_present_" + std::to_string(p.port + 1);
		EXPECT_EQ(lib->sfp_is_present(p.port), -13) << p.port; // no attribute
		// Presence is the file's value as it stands: 1 means present and 0 absent, with no
		// inversion.
		sys->put_int(file, 1);
		EXPECT_EQ(lib->sfp_is_present(p.port), 1) << p.port;
		sys->put_int(file, 0);
		EXPECT_EQ(lib->sfp_is_present(p.port), 0) << p.port;
	}
	// On boards whose first port is 0 this asks for port -1; on the as4630 boards it asks for port
	// 47.
	EXPECT_EQ(lib->sfp_is_present(b.first - 1), b.below);
	EXPECT_EQ(lib->sfp_is_present(b.last + 1), b.above);
}

TEST_P(AccSfps, EepromPages)
{
	const SfpBoard &b = GetParam();
	uint8_t buf[256];

	for (const SfpPort &p : b.ports) {
		EXPECT_EQ(lib->sfp_eeprom_read(p.port, buf), -13) << p.port; // no module
		sys->put(eeprom(p.bus), image);
		ASSERT_EQ(lib->sfp_eeprom_read(p.port, buf), 0) << p.port;
		EXPECT_EQ(memcmp(buf, image.data(), 256), 0) << p.port;
		ASSERT_EQ(lib->sfp_dom_read(p.port, buf), 0) << p.port;
		EXPECT_EQ(memcmp(buf, image.data() + 256, 256), 0) << p.port;

		// A module without the diagnostics page; none of a short one is kept.
		sys->put(eeprom(p.bus), image.substr(0, 300));
		// 300 bytes hold the whole first page but only 44 bytes of the second, so the EEPROM read
		// succeeds and the diagnostics read fails.
		EXPECT_EQ(lib->sfp_eeprom_read(p.port, buf), 0) << p.port;
		EXPECT_EQ(lib->sfp_dom_read(p.port, buf), -13) << p.port;
		// The buffer still held the first page, so the zeros show that the failed call cleared it.
		EXPECT_EQ(std::string((char *)buf, 256), std::string(256, '\0')) << p.port;
		sys->put(eeprom(p.bus), image.substr(0, 100));
		EXPECT_EQ(lib->sfp_eeprom_read(p.port, buf), -13) << p.port;
	}
	const int port = b.ports[0].port;
	EXPECT_EQ(lib->sfp_eeprom_read(port, nullptr), -14);
	EXPECT_EQ(lib->sfp_dom_read(port, nullptr), -14);
	EXPECT_EQ(lib->sfp_eeprom_read(b.first - 1, buf), b.below);
	EXPECT_EQ(lib->sfp_eeprom_read(b.last + 1, buf), b.above);
	EXPECT_EQ(lib->sfp_dom_read(b.first - 1, buf), b.dom_below);
	// Where port 0 is a real port, its file was left at 100 bytes by the loop, so the page is
	// missing and the result is -13. On the as4630 boards port 0 is below the range.
	EXPECT_EQ(lib->sfp_dom_read(0, buf), b.first > 0 ? b.dom_below : -13);
	EXPECT_EQ(lib->sfp_dom_read(b.last + 1, buf), b.above);
	EXPECT_EQ(lib->sfp_dom_read(b.last + 7, buf), b.above);
}

TEST_P(AccSfps, TransfersOnThePortBus)
{
	const SfpBoard &b = GetParam();
	const SfpPort &p = b.ports.front(), &other = b.ports.back();

	// Runs before the fake backend is installed; without a bus node the transfer fails with -11.
	EXPECT_EQ(lib->sfp_dev_readb(p.port, 0x50, 3), -11); // no bus node
	// The fake transfers learn the bus from the path of the opened node, so the node is needed
	// even though it is an empty file.
	sys->add_i2c_bus(p.bus);
	lib->use_fake_i2c();
	// Seeded after use_fake_i2c, which starts with empty devices.
	fake_i2c().regs[{ p.bus, 0x51, 3 }] = 0xa7;
	EXPECT_EQ(lib->sfp_dev_readb(p.port, 0x51, 3), 0xa7);
	EXPECT_EQ(lib->sfp_dev_writeb(p.port, 0x51, 4, 0x11), 0);
	ASSERT_EQ(fake_i2c().writes.size(), 1u);
	// The tuple proves that the port was turned into its bus and that address, register and value
	// arrived unchanged.
	EXPECT_EQ(fake_i2c().writes[0], std::make_tuple(p.bus, 0x51, 4, 0x11));
	// The fake stores what is written, so the new value can be read back.
	EXPECT_EQ(lib->sfp_dev_readb(p.port, 0x51, 4), 0x11);
	// Only the first port's bus has a node; the last port must fail and not fall back to that bus.
	EXPECT_EQ(lib->sfp_dev_readb(other.port, 0x51, 3), -11) << other.bus;

	for (int bad : { b.first - 1, b.last + 1 }) {
		EXPECT_EQ(lib->sfp_dev_readb(bad, 0x50, 0), b.dev_bad) << bad;
		EXPECT_EQ(lib->sfp_dev_writeb(bad, 0x50, 0, 1), b.dev_bad) << bad;
	}
	// Still the single write from above: the refused ports never reached a device.
	EXPECT_EQ(fake_i2c().writes.size(), 1u);
}

// Runs the three transceiver tests for each row of sfp_boards, named after the board.
INSTANTIATE_TEST_SUITE_P(Boards, AccSfps, ::testing::ValuesIn(sfp_boards),
			 [](const ::testing::TestParamInfo<SfpBoard> &info) {
				 return std::string(info.param.name);
			 });

} // namespace
