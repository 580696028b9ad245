/*
 * Loads one board library with dlopen, looks up its platform calls by symbol name and diverts its
 * file root, shell commands, SMBus transfers and sleeps into this process. The constructor clears
 * the command list and the sleep total, then sets the root and the recording shell; use_fake_i2c
 * is a separate step that starts with empty fake devices. A fake transfer finds its device from
 * the descriptor: the bus from the path it was opened with, the address from the last ioctl. These
 * records are function-local statics, so every BoardLib in the process shares them.
 */
#include "board_lib.h"

#include <dlfcn.h>
#include <linux/i2c-dev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <stdexcept>

namespace boards_test {

FakeI2c &fake_i2c()
{
	static FakeI2c i2c;
	return i2c;
}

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

int fd_bus(int fd)
{
	// readlink does not terminate its result; the zeroed buffer and the byte held back do.
	char link[256] = {};
	std::string proc = "/proc/self/fd/" + std::to_string(fd);

	if (readlink(proc.c_str(), link, sizeof(link) - 1) < 0)
		return -1;
	// The root directory's name has a dash too, so the bus number is read after the last one:
	// ".../dev/i2c-21" gives 21.
	const char *p = strrchr(link, '-');
	return p ? atoi(p + 1) : -1;
}

int fake_ioctl(int fd, unsigned long request, unsigned long arg)
{
	if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE)
		fake_i2c().fd_addr[fd] = (int)arg;
	return 0;
}

int32_t fake_read_byte(int fd, uint8_t reg)
{
	auto &regs = fake_i2c().regs;
	// An unset register fails with EIO, like a device that does not answer, so a test must seed
	// what it wants read.
	auto it = regs.find({ fd_bus(fd), fake_i2c().fd_addr[fd], reg });
	if (it == regs.end()) {
		errno = EIO;
		return -1;
	}
	return it->second;
}

int32_t fake_write_byte(int fd, uint8_t reg, uint8_t value)
{
	int bus = fd_bus(fd), addr = fake_i2c().fd_addr[fd];

	fake_i2c().writes.emplace_back(bus, addr, reg, value);
	fake_i2c().regs[{ bus, addr, reg }] = value;
	return 0;
}

int32_t fake_read_word(int fd, uint8_t reg)
{
	// Low byte first: 0x34 at reg and 0x12 at reg + 1 give 0x1234. The cast wraps register 0xff to
	// 0.
	int lo = fake_read_byte(fd, reg), hi = fake_read_byte(fd, (uint8_t)(reg + 1));
	return lo < 0 || hi < 0 ? -1 : lo | hi << 8;
}

int32_t fake_write_word(int fd, uint8_t reg, uint16_t value)
{
	fake_write_byte(fd, reg, value & 0xff);
	return fake_write_byte(fd, (uint8_t)(reg + 1), value >> 8);
}

const vornp_i2c_backend_t fake_backend = {
	fake_ioctl, fake_read_byte, fake_write_byte, fake_read_word, fake_write_word,
	nullptr, nullptr,
};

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
	// RTLD_LOCAL keeps the equally named exports of the board libraries apart; RTLD_NOW reports
	// unresolved functions here instead of at a later call.
	handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!handle_)
		throw std::runtime_error(std::string("dlopen: ") + dlerror());
	// A missing export leaves its pointer null without an error here.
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

void BoardLib::use_fake_i2c()
{
	// Registers seeded before this call are lost, so seed after it.
	fake_i2c() = FakeI2c();
	fn<void (*)(const vornp_i2c_backend_t *)>("vornp_i2c_backend_set")(&fake_backend);
}

void BoardLib::capture_log(const std::string &module)
{
	log_ = static_cast<kro_log_t *>(sym(("__kro_log_" + module + "__").c_str()));
	if (!log_)
		throw std::runtime_error("no log object for " + module);
	log_buffer_ = fn<kro_pvs_t *(*)(void)>("kro_pvs_buffer_create")();
	fn<kro_pvs_t *(*)(kro_log_t *, kro_pvs_t *)>("kro_log_pvs_set")(log_, log_buffer_);
	fn<int (*)(kro_log_t *, int, int)>("kro_log_option_set")(log_, 3, 0); // timestamp
}

std::string BoardLib::take_log()
{
	if (!log_buffer_)
		return "";
	// The text is copied before the library's own kro_free releases it, and the reset makes the
	// next call start empty.
	char *text = fn<char *(*)(kro_pvs_t *)>("kro_pvs_buffer_get")(log_buffer_);
	std::string out = text ? text : "";
	fn<void (*)(void *)>("kro_free")(text);
	fn<void (*)(kro_pvs_t *)>("kro_pvs_buffer_reset")(log_buffer_);
	return out;
}

BoardLib::~BoardLib()
{
	if (log_buffer_) {
		// The log must let go of the buffer before it is destroyed, or later lines would go to
		// freed memory.
		fn<kro_pvs_t *(*)(kro_log_t *, kro_pvs_t *)>("kro_log_pvs_set")(
			log_, static_cast<kro_pvs_t *>(sym("kro_pvs_stderr")));
		fn<void (*)(kro_pvs_t *)>("kro_pvs_destroy")(log_buffer_);
	}
	fn<void (*)(const char *)>("vornp_path_root_set")(nullptr);
	dlclose(handle_);
}

void *BoardLib::sym(const char *name) const
{
	return dlsym(handle_, name);
}

std::string BoardLib::syslog_reference() const
{
	// The symbol is a pointer variable, so dlsym yields its address and the text is one
	// dereference further.
	auto ref = static_cast<const char *const *>(sym("kro_syslog_reference"));

	return ref && *ref ? *ref : "";
}

TestBitmap::TestBitmap(int n, uint32_t fill) : words(n, fill)
{
	bmap = {};
	bmap.word_count = n;
	// Points into this object's own vector; a copied TestBitmap would still point at the
	// original's words.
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
