// Each Accton library exports the platform interface of its board, its
// board module and named tables, and the infrastructure; nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks the names that each Accton library exports, in both directions. The symbols are read from
// the built library with nm and sorted into interface names and the rest. Interface names must
// match the board's lists exactly, while the others must be known from the board's own list, the
// infrastructure list or an infrastructure prefix. Required names are then looked up the other way
// round, so both a stray export and a lost one fail. A new export therefore needs an entry in the
// tables below, unless an infrastructure prefix already covers it.
std::set<std::string> dynamic_symbols(const std::string &lib)
{
	std::set<std::string> syms;
	// The options limit the output to dynamic symbols the library defines itself, so those it
	// merely imports are not counted as exports.
	std::string cmd = "nm -D --defined-only '" + lib + "'";
	FILE *p = popen(cmd.c_str(), "r");
	char line[512];

	// An empty set is the error signal; check_exports turns it into a test failure.
	if (!p)
		return syms;
	while (fgets(line, sizeof(line), p)) {
		char addr[64], type[8], name[400];
		// Each width is one less than its buffer to leave room for the terminator. Lines without
		// all three fields are skipped.
		if (sscanf(line, "%63s %7s %399s", addr, type, name) == 3)
			syms.insert(name);
	}
	pclose(p);
	return syms;
}

// compare() shortens the range to what s holds, so a string shorter than the prefix is simply
// unequal.
bool starts_with(const std::string &s, const std::string &prefix)
{
	return s.compare(0, prefix.size(), prefix) == 0;
}

bool is_interface(const std::string &s)
{
	for (const char *family : { "vornp_sysi_", "vornp_fani_", "vornp_psui_", "vornp_thermali_",
				    "vornp_ledi_", "vornp_sfpi_" })
		if (starts_with(s, family))
			return true;
	return false;
}

// A name of the infrastructure's families that its list may not hold yet
// (new v-twins and the like); board code defines none of these.
bool infrastructure_name(const std::string &s)
{
	// The entry vornp_file_v is narrower than its neighbours on purpose. A plain vornp_file_ would
	// also accept vornp_file_write_integer and the two read helpers, which are board exports and
	// have to be listed by the boards that have them.
	for (const char *prefix : { "kro_", "__kro_", "vornplib_", "__vornplib_", "benta_", "__benta_",
				    "marlo_", "__marlo_", "kolist_", "__kolist_", "vornp_i2c_", "vornp_file_v",
				    "vornp_path_", "vornp_shell_", "vornp_shlock_", "vornp_onie_", "vornp_gpio_",
				    "vornp_mmap_", "vornp_sfp_file_", "vornp_thermal_file_" })
		if (starts_with(s, prefix))
			return true;
	return false;
}

// The symbols every build of the infrastructure exports.
const std::set<std::string> &infrastructure()
{
	// Read once, on first use, and shared by all boards. A list that cannot be opened gives an
	// empty set, which check_exports rejects.
	static const std::set<std::string> syms = [] {
		std::set<std::string> out;
		std::ifstream in(VORNP_INFRA_EXPORTS);
		std::string line;
		while (std::getline(in, line))
			if (!line.empty())
				out.insert(line);
		return out;
	}();
	return syms;
}

// Required of all four boards. The list below it is added for every board except the AS4630TE.
const std::vector<std::string> common_interface = {
	"vornp_sysi_platform_get", "vornp_sysi_onie_data_get", "vornp_sysi_oids_get",
	"vornp_sysi_platform_info_get", "vornp_sysi_platform_info_free",
	"vornp_sysi_platform_manage_fans", "vornp_fani_init", "vornp_fani_info_get",
	"vornp_fani_rpm_set", "vornp_fani_percentage_set", "vornp_psui_init",
	"vornp_psui_info_get", "vornp_thermali_init", "vornp_thermali_info_get",
	"vornp_ledi_init", "vornp_ledi_info_get", "vornp_ledi_set", "vornp_ledi_mode_set",
	"vornp_sfpi_init", "vornp_sfpi_denit", "vornp_sfpi_bitmap_get", "vornp_sfpi_is_present",
	"vornp_sfpi_presence_bitmap_get", "vornp_sfpi_rx_los_bitmap_get",
	"vornp_sfpi_eeprom_read", "vornp_sfpi_dom_read", "vornp_sfpi_control_set",
	"vornp_sfpi_control_get", "vornp_sfpi_dev_readb", "vornp_sfpi_dev_readw",
	"vornp_sfpi_dev_writeb", "vornp_sfpi_dev_writew",
};
const std::vector<std::string> full_interface = {
	"vornp_sysi_platform_manage_leds", "vornp_fani_mode_set", "vornp_fani_dir_set",
	"vornp_fani_ioctl", "vornp_psui_ioctl", "vornp_ledi_ioctl",
};
const std::vector<std::string> file_helpers = {
	"vornp_file_write_integer", "vornp_file_read_binary", "vornp_file_read_string",
};

// Builds the names that follow from the module name: x86_64_accton_as7726_32x gives, for example,
// __kro_log_x86_64_accton_as7726_32x__.
std::vector<std::string> module_symbols(const std::string &m)
{
	return { "__kro_log_" + m + "__", "__" + m + "_module_init__", m + "_config_settings",
		 m + "_config_lookup", m + "_config_show", m + "_tesk_node_create" };
}

struct Board {
	const char *lib;
	const char *module;
	// Several lists, merged into one set before the comparison, so boards can share the common
	// ones and add their own.
	std::vector<std::vector<std::string>> interface;
	std::vector<std::string> board; // module-less names the board exports
};

void check_exports(const Board &b)
{
	std::set<std::string> syms = dynamic_symbols(b.lib);
	// A failed ASSERT leaves only this function, so the remaining boards are still checked.
	ASSERT_FALSE(syms.empty()) << b.lib;

	std::set<std::string> want_interface;
	for (const auto &list : b.interface)
		want_interface.insert(list.begin(), list.end());
	std::set<std::string> want_board(b.board.begin(), b.board.end());
	for (const auto &s : module_symbols(b.module))
		want_board.insert(s);

	std::set<std::string> got_interface;
	for (const auto &s : syms) {
		// Interface names are just collected here, because the set comparison after the loop
		// reports missing and surplus ones together.
		if (is_interface(s))
			got_interface.insert(s);
		else if (!want_board.count(s) && !infrastructure().count(s) && !infrastructure_name(s))
			ADD_FAILURE() << b.module << " exports " << s;
	}
	EXPECT_EQ(got_interface, want_interface) << b.module;
	// The loop above only finds names too many; this one finds board names that have gone missing.
	for (const auto &s : want_board)
		EXPECT_TRUE(syms.count(s)) << b.module << " lacks " << s;
	EXPECT_TRUE(syms.count("__vornp_platform_version__")) << b.module;
	// With an empty list the next loop would pass without checking anything.
	ASSERT_FALSE(infrastructure().empty());
	for (const auto &s : infrastructure())
		EXPECT_TRUE(syms.count(s)) << b.module << " lacks " << s;
}

TEST(BoardsAccton, ExportedSymbols)
{
	const Board boards[] = {
		{ BOARDS_LIB_AS7726, "x86_64_accton_as7726_32x",
		  { common_interface, full_interface, { "vornp_sfpi_map_bus_index" } },
		  { "finfo", "led_map", "sfp_map_bus", "fan_thermal_policy_f2b",
		    "fan_thermal_policy_b2f", "get_psu_type", "psu_status_info_get",
		    "psu_pmbus_info_get", "psu_pmbus_info_set", "psu_pmbus_serial_number_get",
		    "psu_acbel_serial_number_get", "vornp_file_write_integer",
		    "vornp_file_read_binary", "vornp_file_read_string" } },
		{ BOARDS_LIB_AS5835, "x86_64_accton_as5835_54x",
		  { common_interface, full_interface },
		  { "finfo", "led_map", "sfp_map", "fan_control_policies",
		    "sysi_fanctrl_fan_status_policy", "sysi_fanctrl_thermal_sensor_policy",
		    "get_psu_type", "get_psu_serial_number", "psu_ym1401_pmbus_info_get",
		    "psu_ym1401_pmbus_info_set" } },
		{ BOARDS_LIB_AS4630PE, "x86_64_accton_as4630_54pe",
		  { common_interface, full_interface, { "vornp_sfpi_map_bus_index" } },
		  { "finfo", "led_map", "sfp_map_bus", "fan_thermal_policy", "get_psu_type",
		    "psu_status_info_get", "psu_pmbus_info_get", "psu_ym2651y_pmbus_info_get",
		    "psu_ym2651y_pmbus_info_set", "psu_serial_number_get",
		    "vornp_file_write_integer", "vornp_file_read_binary",
		    "vornp_file_read_string" } },
		{ BOARDS_LIB_AS4630TE, "x86_64_accton_as4630_54te",
		  { common_interface },
		  { "finfo", "led_map", "port_bus_index", "fan_thermal_policy", "get_psu_type",
		    "psu_pmbus_info_get", "get_psu_eeprom_str" } },
	};
	for (const Board &b : boards)
		check_exports(b);
}

} // namespace
