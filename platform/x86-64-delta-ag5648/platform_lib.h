#pragma once
/* Internal declarations of the Delta AG5648 board module. */
#include <stdint.h>

#include <string.h>

#include <vornp/board.h>
#include <vornp/vornplib.h>

/* Board functions and tables named for the core library are exported, but
 * the board's own calls and references stay within this library. */
#define BOARD_EXPORT __attribute__((visibility("protected")))

#define AG5648_MODULE "x86_64_delta_ag5648"

VORNP_BOARD_MODULE_DECLARE(x86_64_delta_ag5648);

#define AG5648_LOG_ERROR(fmt, ...)                                             \
	KRO_LOG_ERROR(&__kro_log_x86_64_delta_ag5648__,                        \
		      "[" AG5648_MODULE "] " fmt, ##__VA_ARGS__)

#define I2C_DEVICES "/sys/bus/i2c/devices"

/* Static fan rows, row index = fan index. */
extern BOARD_EXPORT vornp_fan_info_t linfo[];

/* Board CPLDs behind the dnicpld address/data window. */
#define SYSTEM_CPLD I2C_DEVICES "/2-0031"
#define MASTER_CPLD I2C_DEVICES "/2-0035"
#define SLAVE_CPLD I2C_DEVICES "/2-0039"

#define SYSTEM_CPLD_VERSION_REG 0x08
#define MASTER_CPLD_PSU_REG 0x03
#define MASTER_CPLD_RESPOND_REG 0x10
#define MASTER_CPLD_VERSION_REG 0x17
#define SLAVE_CPLD_VERSION_REG 0x01
#define SLAVE_CPLD_SYS_REG 0x02
#define SLAVE_CPLD_FRONT_LED_REG 0x04
#define SLAVE_CPLD_TRAY_LED_REG 0x05
#define SLAVE_CPLD_FAN_TRAY_REG 0x06

#define FAN_TRAY_BUS 3
#define FAN_TRAY_ADDR_BASE 0x50 /* tray n answers at 0x50 + n */
#define FAN_CTRL_FRONT I2C_DEVICES "/3-004d"
#define FAN_CTRL_REAR I2C_DEVICES "/5-004d"
#define FAN_SPEED_STOPPED 960 /* what the controller shows for a halted rotor */

#define PSU_BUS 6
#define PSU1_EEPROM_ADDR 0x51
#define PSU2_EEPROM_ADDR 0x50
#define PSU1_PMBUS I2C_DEVICES "/6-0059"
#define PSU2_PMBUS I2C_DEVICES "/6-0058"
#define PSU_FAN_MAX_RPM 20256

#define SFP_DEV I2C_DEVICES "/4-0031"
#define SFP_EEPROM_BUS 4
#define SFP_EEPROM_ADDR 0x50
#define SFP_PORT_FIRST 1
#define SFP_PORT_LAST 54
#define QSFP_PORT_FIRST 49

#define ONIE_EEPROM_PATH                                                       \
	"/sys/devices/pci0000:00/0000:00:13.0/i2c-1/i2c-2/2-0053/eeprom"

#define NUM_THERMAL 9
#define NUM_FAN 10
#define NUM_CHASSIS_FAN 8
#define NUM_FAN_TRAY 4
#define NUM_PSU 2
#define NUM_LED 7

/* One SMBus transfer: size 1 is a byte, anything else a 16-bit word. */
typedef struct dni_i2c_dev {
	int bus;
	int size;
	uint8_t addr;
	uint8_t data_8;
	uint16_t data_16;
	uint8_t reg;
	int flags;
} dni_i2c_dev_t;

/* A CPLD register write that steers a channel before a transfer. */
typedef struct dni_bus_select {
	int bus;
	uint8_t cpld_addr;
	uint8_t reg;
	uint8_t val;
} dni_bus_select_t;

#define DNI_ATTR_TEXT_LEN 10

BOARD_EXPORT int dni_lock_cpld_read_attribute(const char *dir, int reg);
BOARD_EXPORT int dni_lock_cpld_write_attribute(const char *dir, int reg, int value);
BOARD_EXPORT int dni_i2c_lock_read(dni_bus_select_t *sel, dni_i2c_dev_t *dev);
BOARD_EXPORT int dni_i2c_lock_write(dni_bus_select_t *sel, dni_i2c_dev_t *dev);
BOARD_EXPORT int dni_i2c_lock_read_attribute(dni_bus_select_t *sel, const char *path);
BOARD_EXPORT int dni_i2c_lock_write_attribute(dni_bus_select_t *sel, const char *text,
				 const char *path);
BOARD_EXPORT int dni_i2c_read_attribute_binary(const char *path, char *buf, int size,
				  int expected);
BOARD_EXPORT int dni_i2c_read_attribute_string(const char *path, char *buf, int len,
				  int expected);
BOARD_EXPORT int dni_psu_pmbus_info_get(int psu, const char *attr, int *value);
BOARD_EXPORT int dni_fan_speed_good(void);
BOARD_EXPORT int ag5648_get_respond_reg(void);
BOARD_EXPORT int ag5648_get_respond_val(int port);
BOARD_EXPORT int ag5648_eeprom_read(int port, int offset, uint8_t *buf);
BOARD_EXPORT int decide_percentage(int *percentage, int temp);

/* Board helpers shared by the families. */
int ag5648_psu_eeprom_probe(int psu);
int ag5648_fan_tray_probe(int tray);
int ag5648_chassis_fan_rpm(int fan, int *rpm);
int ag5648_write_decimal(const char *path, int value);
int ag5648_read_decimal(const char *path, int *value);
int ag5648_manage_leds(void);

static inline void board_bitmap_clear_all(vornp_sfp_bitmap_t *bmap)
{
	if (bmap->words && bmap->word_count > 0)
		memset(bmap->words, 0, sizeof(*bmap->words) * bmap->word_count);
}

static inline void board_bitmap_set(vornp_sfp_bitmap_t *bmap, int bit, int on)
{
	if (on)
		kro_bitmap_bit_set(bmap, bit);
	else
		kro_bitmap_bit_clr(bmap, bit);
}
