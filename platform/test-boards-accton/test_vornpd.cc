// vornpd with the stand-in core library loads each Accton library over a
// fake board and prints its objects; shell commands are only recorded.
#include "fake_sys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace boards_test;

namespace {

std::string run_vornpd(const std::string &lib, const std::string &root)
{
	std::string cmd = "ASAN_OPTIONS=detect_leaks=0 '" VORNPD_PATH "' -l '" + lib + "' -r '" +
			  root + "' -n -m 2>/dev/null";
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
		FakeSys sys;
		sys.put("class/leds/as4630_54te::diag/brightness", "1\n");
		std::string out = run_vornpd(b.lib, sys.root());
		EXPECT_NE(out.find(std::string("platform: ") + b.platform), std::string::npos) << out;
		EXPECT_NE(out.find("version: 1"), std::string::npos) << out;
		EXPECT_NE(out.find("oids: rv=0"), std::string::npos) << out;
		EXPECT_EQ(count(out, "  thermal 0x"), b.thermals) << out;
		EXPECT_EQ(count(out, "  fan 0x"), b.fans) << out;
		EXPECT_EQ(count(out, "  psu 0x"), b.psus) << out;
		EXPECT_EQ(count(out, "  led 0x"), b.leds) << out;
		EXPECT_NE(out.find("manage_fans: -13"), std::string::npos) << out;
		EXPECT_EQ(out.find("shell: "), std::string::npos) << out;
	}
}

TEST(BoardsAcctonVornpd, HotAs7726RecordsTheReboot)
{
	FakeSys sys;
	sys.put_int("bus/i2c/devices/55-004a/temp1_input", 67000);
	sys.put_int("bus/i2c/devices/55-004b/temp1_input", 67000);
	sys.put_int("bus/i2c/devices/54-0066/fan_duty_cycle_percentage", 38);
	std::string out = run_vornpd(BOARDS_LIB_AS7726, sys.root());
	EXPECT_NE(out.find("shell: sync;sync;sync\nshell: reboot\n"), std::string::npos) << out;
	EXPECT_NE(out.find("manage_fans: 0"), std::string::npos) << out;
	EXPECT_EQ(sys.get_int("bus/i2c/devices/54-0066/fan_duty_cycle_percentage"), 100);
}

} // namespace
