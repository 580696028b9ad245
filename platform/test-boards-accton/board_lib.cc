#include "board_lib.h"

#include <dlfcn.h>

#include <stdexcept>

namespace boards_test {

std::vector<std::string> &shell_commands()
{
	static std::vector<std::string> commands;
	return commands;
}

uint64_t &slept_usecs()
{
	static uint64_t usecs;
	return usecs;
}

namespace {

int record_command(void *, const char *command, char **output)
{
	shell_commands().push_back(command);
	if (output)
		*output = nullptr;
	return 0;
}

} // namespace

BoardLib::BoardLib(const std::string &path, const std::string &root)
{
	handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!handle_)
		throw std::runtime_error(std::string("dlopen: ") + dlerror());
	platform_get = fn<decltype(platform_get)>("vornp_sysi_platform_get");
	onie_data_get = fn<decltype(onie_data_get)>("vornp_sysi_onie_data_get");
	oids_get = fn<decltype(oids_get)>("vornp_sysi_oids_get");
	platform_info_get = fn<decltype(platform_info_get)>("vornp_sysi_platform_info_get");
	platform_info_free = fn<decltype(platform_info_free)>("vornp_sysi_platform_info_free");
	manage_fans = fn<decltype(manage_fans)>("vornp_sysi_platform_manage_fans");
	fan_init = fn<decltype(fan_init)>("vornp_fani_init");
	fan_info = fn<decltype(fan_info)>("vornp_fani_info_get");
	fan_percentage_set = fn<decltype(fan_percentage_set)>("vornp_fani_percentage_set");
	fan_rpm_set = fn<decltype(fan_rpm_set)>("vornp_fani_rpm_set");
	psu_info = fn<decltype(psu_info)>("vornp_psui_info_get");
	thermal_info = fn<decltype(thermal_info)>("vornp_thermali_info_get");
	led_init = fn<decltype(led_init)>("vornp_ledi_init");
	led_info = fn<decltype(led_info)>("vornp_ledi_info_get");
	led_set = fn<decltype(led_set)>("vornp_ledi_set");
	led_mode_set = fn<decltype(led_mode_set)>("vornp_ledi_mode_set");
	sfp_bitmap_get = fn<decltype(sfp_bitmap_get)>("vornp_sfpi_bitmap_get");
	sfp_is_present = fn<decltype(sfp_is_present)>("vornp_sfpi_is_present");
	sfp_presence_bitmap_get = fn<decltype(sfp_presence_bitmap_get)>("vornp_sfpi_presence_bitmap_get");
	sfp_rx_los_bitmap_get = fn<decltype(sfp_rx_los_bitmap_get)>("vornp_sfpi_rx_los_bitmap_get");
	sfp_eeprom_read = fn<decltype(sfp_eeprom_read)>("vornp_sfpi_eeprom_read");
	sfp_dom_read = fn<decltype(sfp_dom_read)>("vornp_sfpi_dom_read");
	sfp_dev_readb = fn<decltype(sfp_dev_readb)>("vornp_sfpi_dev_readb");
	sfp_dev_writeb = fn<decltype(sfp_dev_writeb)>("vornp_sfpi_dev_writeb");
	sfp_control_set = fn<decltype(sfp_control_set)>("vornp_sfpi_control_set");
	sfp_control_get = fn<decltype(sfp_control_get)>("vornp_sfpi_control_get");
	shell_commands().clear();
	slept_usecs() = 0;
	fn<void (*)(const char *)>("vornp_path_root_set")(root.c_str());
	fn<void (*)(vornp_shell_runner_f, void *)>("vornp_shell_runner_set")(record_command, nullptr);
}

BoardLib::~BoardLib()
{
	fn<void (*)(const char *)>("vornp_path_root_set")(nullptr);
	dlclose(handle_);
}

void *BoardLib::sym(const char *name) const
{
	return dlsym(handle_, name);
}

std::string BoardLib::syslog_reference() const
{
	auto ref = static_cast<const char *const *>(sym("kro_syslog_reference"));

	return ref && *ref ? *ref : "";
}

TestBitmap::TestBitmap(int n, uint32_t fill) : words(n, fill)
{
	bmap = {};
	bmap.word_count = n;
	bmap.words = words.data();
	bmap.last_bit = n * 32 - 1;
}

} // namespace boards_test

// The libraries reach their sleep through the dynamic symbol table; this
// definition in the test program comes first, so the fan policies' waits
// are recorded instead of taken.
extern "C" int kro_sleep_usecs(uint64_t usecs)
{
	boards_test::slept_usecs() += usecs;
	return 0;
}
