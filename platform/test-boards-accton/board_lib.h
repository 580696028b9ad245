// One board library loaded on its own (RTLD_LOCAL), its platform interface
// looked up by name, and the record of the shell commands and sleeps that
// the libraries asked for instead of running them.
#pragma once

#include <vornp/platform.h>
#include <vornp/vornplib.h>

#include <cstdint>
#include <map>
#include <tuple>
#include <string>
#include <vector>

namespace boards_test {

// Commands handed to the shell runner since the library was loaded.
std::vector<std::string> &shell_commands();
// Microseconds the libraries asked to sleep since the library was loaded.
uint64_t &slept_usecs();

// Devices behind the fake I2C transfers: registers by bus, address and
// register, and the byte writes in order.
struct FakeI2c {
	std::map<std::tuple<int, int, int>, int> regs;
	std::vector<std::tuple<int, int, int, int>> writes; // bus, addr, reg, value
	std::map<int, int> fd_addr;
};
FakeI2c &fake_i2c();

class BoardLib {
public:
	// Loads the library with its paths under root and a recording shell.
	BoardLib(const std::string &path, const std::string &root);
	~BoardLib();
	BoardLib(const BoardLib &) = delete;
	BoardLib &operator=(const BoardLib &) = delete;

	void *sym(const char *name) const; // null when not exported
	template <typename F> F fn(const char *name) const
	{
		return reinterpret_cast<F>(sym(name));
	}

	// The exports every Accton board has.
	const char *(*platform_get)(void);
	int (*onie_data_get)(uint8_t **data, int *size);
	int (*oids_get)(vornp_oid_t *table, int max);
	int (*platform_info_get)(vornp_platform_info_t *pi);
	void (*platform_info_free)(vornp_platform_info_t *pi);
	int (*manage_fans)(void);
	int (*fan_init)(void);
	int (*fan_info)(vornp_oid_t id, vornp_fan_info_t *info);
	int (*fan_percentage_set)(vornp_oid_t id, int p);
	int (*fan_rpm_set)(vornp_oid_t id, int rpm);
	int (*psu_info)(vornp_oid_t id, vornp_psu_info_t *info);
	int (*thermal_info)(vornp_oid_t id, vornp_thermal_info_t *info);
	int (*led_init)(void);
	int (*led_info)(vornp_oid_t id, vornp_led_info_t *info);
	int (*led_set)(vornp_oid_t id, int on);
	int (*led_mode_set)(vornp_oid_t id, int mode);
	int (*sfp_bitmap_get)(kro_bitmap_t *bmap);
	int (*sfp_is_present)(int port);
	int (*sfp_presence_bitmap_get)(kro_bitmap_t *bmap);
	int (*sfp_rx_los_bitmap_get)(kro_bitmap_t *bmap);
	int (*sfp_eeprom_read)(int port, uint8_t *data);
	int (*sfp_dom_read)(int port, uint8_t *data);
	int (*sfp_dev_readb)(int port, uint8_t devaddr, uint8_t addr);
	int (*sfp_dev_writeb)(int port, uint8_t devaddr, uint8_t addr, uint8_t v);
	int (*sfp_control_set)(int port, int control, int value);
	int (*sfp_control_get)(int port, int control, int *value);

	// Sends the board module's log lines, without timestamps, to a buffer.
	void capture_log(const std::string &module);
	// The captured lines since the last call, then forgets them.
	std::string take_log();

	// Routes the library's SMBus transfers to fake_i2c().
	void use_fake_i2c();

	// The syslog reference record of the last alarm, or "".
	std::string syslog_reference() const;

private:
	void *handle_;
	kro_log_t *log_ = nullptr;
	kro_pvs_t *log_buffer_ = nullptr;
};

// Object ids.
constexpr vornp_oid_t thermal_id(int i) { return (2u << 24) | (uint32_t)i; }
constexpr vornp_oid_t fan_id(int i) { return (3u << 24) | (uint32_t)i; }
constexpr vornp_oid_t psu_id(int i) { return (4u << 24) | (uint32_t)i; }
constexpr vornp_oid_t led_id(int i) { return (5u << 24) | (uint32_t)i; }

// A port bitmap of the given number of words, owned by the test.
struct TestBitmap {
	explicit TestBitmap(int words, uint32_t fill = 0);
	bool bit(int n) const { return words[n / 32] >> (n % 32) & 1; }
	std::vector<uint32_t> words;
	kro_bitmap_t bmap;
};

} // namespace boards_test
