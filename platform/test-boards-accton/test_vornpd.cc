// vornpd with the stand-in core library loads each Accton library over a
// fake board and prints its objects; shell commands are only recorded.
#include "fake_sys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace boards_test;

namespace {

// Runs the vornpd program as a separate process on a fake tree and judges it by the text it
// prints. The helper returns the program's standard output, or an empty string if it cannot be
// started, and the tests search it or count object lines in it. The tree must be filled before the
// run; attributes that the process changes can be read back from it afterwards.
std::string run_vornpd(const std::string &libs, const std::string &root)
{
	std::string cmd = "ASAN_OPTIONS=detect_leaks=0 '" VORNPD_PATH "' " + libs + " -r '" + root +
			  "' -n -m 2>/dev/null";
	std::string out;
	char buf[4096];
	FILE *p = popen(cmd.c_str(), "r");

	if (!p)
		return out;
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	pclose(p);
	return out;
}

// Counts matches that do not overlap, because the search resumes behind each one. The text
// searched for must not be empty, or the position would never advance.
size_t count(const std::string &text, const std::string &what)
{
	size_t n = 0;

	for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size())
		n++;
	return n;
}

TEST(BoardsAcctonVornpd, LoadsEachLibraryAndPrintsItsObjects)
{
	const struct {
		const char *lib, *platform;
		size_t thermals, fans, psus, leds;
	} boards[] = {
		{ BOARDS_LIB_AS7726, "x86-64-accton-as7726-32x-r0", 6, 6, 2, 5 },
		{ BOARDS_LIB_AS5835, "x86-64-accton-as5835-54x-r0", 5, 5, 2, 5 },
		{ BOARDS_LIB_AS4630PE, "x86-64-accton-as4630-54pe-r0", 4, 3, 2, 8 },
		{ BOARDS_LIB_AS4630TE, "x86-64-accton-as4630-54te-r0", 4, 3, 2, 8 },
	};
	for (const auto &b : boards) {
		// Each board gets its own tree with just one LED attribute in it. Objects are still listed
		// without their devices, but the fan policy cannot read its inputs, hence the -13 below.
		FakeSys sys;
		sys.put("class/leds/as4630_54te::diag/brightness", "1\n");
		std::string out = run_vornpd(std::string("-l ") + b.lib, sys.root());
		EXPECT_NE(out.find(std::string("platform: ") + b.platform), std::string::npos) << out;
		EXPECT_NE(out.find("version: 1"), std::string::npos) << out;
		EXPECT_NE(out.find("oids: rv=0"), std::string::npos) << out;
		EXPECT_EQ(count(out, "  thermal 0x"), b.thermals) << out;
		EXPECT_EQ(count(out, "  fan 0x"), b.fans) << out;
		EXPECT_EQ(count(out, "  psu 0x"), b.psus) << out;
		EXPECT_EQ(count(out, "  led 0x"), b.leds) << out;
		EXPECT_NE(out.find("manage_fans: -13"), std::string::npos) << out;
		// A policy run that fails on missing inputs must not reach the reboot command.
		EXPECT_EQ(out.find("shell: "), std::string::npos) << out;
	}
}

TEST(BoardsAcctonVornpd, HotAs7726RecordsTheReboot)
{
	FakeSys sys;
	// The mean of 67000 is the critical level in the front-to-back and back-to-front policy tests'
	// range of hot readings; here the input sits directly in the device directory, without a hwmon
	// level.
	sys.put_int("bus/i2c/devices/55-004a/temp1_input", 67000);
	sys.put_int("bus/i2c/devices/55-004b/temp1_input", 67000);
	sys.put_int("bus/i2c/devices/54-0066/fan_duty_cycle_percentage", 38);
	std::string out = run_vornpd(std::string("-l ") + BOARDS_LIB_AS7726, sys.root());
	// Matched as one string, so the sync must come directly before the reboot.
	EXPECT_NE(out.find("shell: sync;sync;sync\nshell: reboot\n"), std::string::npos) << out;
	EXPECT_NE(out.find("manage_fans: 0"), std::string::npos) << out;
	// The duty was written by the other process and is read back from the shared tree.
	EXPECT_EQ(sys.get_int("bus/i2c/devices/54-0066/fan_duty_cycle_percentage"), 100);
}

// The AS4630 libraries export the same board function names; loaded into
// one process, each still reads its own supplies its own way.
TEST(BoardsAcctonVornpd, LibrariesInOneProcessKeepTheirOwnFunctions)
{
	FakeSys sys;
	for (const char *d : { "10-0050", "11-0051" }) {
		// The two model attributes hold different names, so the printed model reveals which one a
		// library used.
		sys.put_int(std::string("bus/i2c/devices/") + d + "/psu_present", 1);
		sys.put_int(std::string("bus/i2c/devices/") + d + "/psu_power_good", 1);
		sys.put(std::string("bus/i2c/devices/") + d + "/psu_model_name", "YM-1151D-A03R\n");
	}
	for (const char *d : { "10-0058", "11-0059" })
		sys.put(std::string("bus/i2c/devices/") + d + "/psu_mfr_model", "FSH082-610G\n");
	// The order of the libraries matters: the text is split below on the assumption that the PE
	// board prints before the TE board.
	std::string out = run_vornpd(std::string("-l ") + BOARDS_LIB_AS4630PE + " -l " + BOARDS_LIB_AS4630TE +
					     " -l " + BOARDS_LIB_AS7726 + " -l " + BOARDS_LIB_AS5835,
				     sys.root());
	size_t pe = out.find("platform: x86-64-accton-as4630-54pe-r0");
	size_t te = out.find("platform: x86-64-accton-as4630-54te-r0");
	ASSERT_NE(pe, std::string::npos) << out;
	ASSERT_NE(te, std::string::npos) << out;
	ASSERT_LT(pe, te);
	// The second part runs to the end of the output and so includes the AS7726 and AS5835 sections
	// as well.
	std::string pe_part = out.substr(pe, te - pe), te_part = out.substr(te);
	// The PE library takes the PMBus model and shortens FSH082-610G to FSH082; the TE library
	// prints the full name from psu_model_name. Two matches each stand for the two supplies.
	EXPECT_EQ(count(pe_part, "model='FSH082'"), 2u) << out;
	EXPECT_EQ(count(te_part, "model='YM-1151D-A03R'"), 2u) << out;
	EXPECT_EQ(count(out, "  fan 0x"), 3u + 3u + 6u + 5u) << out;
	EXPECT_NE(out.find("platform: x86-64-accton-as5835-54x-r0"), std::string::npos) << out;
}

} // namespace
