#pragma once
/* Internal declarations of the Delta AG7648 board module. */
#include <stdint.h>
#include <string.h>

#include <vornp/board.h>
#include <vornp/vornplib.h>

/* Board functions and tables named for the core library are exported, but
 * the board's own calls and references stay within this library. */
#define BOARD_EXPORT __attribute__((visibility("protected")))

#define AG7648_MODULE "x86_64_delta_ag7648"

VORNP_BOARD_MODULE_DECLARE(x86_64_delta_ag7648);

#define AG7648_LOG(flag, fmt, ...)                                             \
	KRO_LOG_FLAG(&__kro_log_x86_64_delta_ag7648__, flag,                   \
		     "[" AG7648_MODULE "] " fmt, ##__VA_ARGS__)
#define AG7648_LOG_ERROR(fmt, ...) AG7648_LOG(KRO_LOG_FLAG_ERROR, fmt, ##__VA_ARGS__)
#define AG7648_LOG_WARN(fmt, ...) AG7648_LOG(KRO_LOG_FLAG_WARN, fmt, ##__VA_ARGS__)
#define AG7648_LOG_INFO(fmt, ...) AG7648_LOG(KRO_LOG_FLAG_INFO, fmt, ##__VA_ARGS__)

#define I2C_DEVICES "/sys/bus/i2c/devices"

/* Static fan rows, row index = fan index. */
extern BOARD_EXPORT vornp_fan_info_t linfo[];
#define AG7648_PLATFORM_NAME "x86-64-delta-ag7648-r0"

#define NUM_THERMAL 6
#define NUM_BOARD_THERMAL 4
#define NUM_FAN 8
#define NUM_CHASSIS_FAN 6
#define NUM_PSU 2
#define NUM_LED 7
#define NUM_FAN_TRAY 3

#define SFP_PORT_FIRST 1
#define SFP_PORT_LAST 54
#define QSFP_PORT_FIRST 49
#define PORT_NO_REG 255 /* the QSFP ports have no such signal */

/* MASTERCPLD registers */
#define MASTER_PSU_REG 3
#define MASTER_POWER_LED_REG 6
#define MASTER_SYS_LED_REG 7
#define MASTER_FAN_TRAY_REG 8 /* tray LEDs and presence of fans 3-6 */
#define MASTER_FAN_REG 9      /* fan LED and presence of fans 1-2 */
#define MASTER_QSFP_PRESENT_REG 12

/* SYSCPLD */
#define SYS_VERSION_REG 0

/* Fan controller registers */
#define FAN_CTRL_CONFIG_REG 0x00
#define FAN_CTRL_FAULT_MASK_REG 0x01
#define FAN_CTRL_CHANNEL_REG(c) (0x02 + (c) - 1)
#define FAN_CTRL_TACH_HI_REG(c) (0x10 + 2 * ((c) - 1))
#define FAN_CTRL_TACH_LO_REG(c) (0x11 + 2 * ((c) - 1))
#define FAN_CTRL_TARGET_HI_REG(c) (0x20 + 2 * ((c) - 1))
#define FAN_CTRL_TARGET_LO_REG(c) (0x21 + 2 * ((c) - 1))
#define FAN_TACH_CLOCK 1966080 /* count = clock / (2 * rpm) */
#define FAN_MAX_RPM 19000

/* PMBus commands */
#define PMBUS_READ_VIN 0x88
#define PMBUS_READ_IIN 0x89
#define PMBUS_READ_VOUT 0x8b
#define PMBUS_READ_IOUT 0x8c
#define PMBUS_READ_TEMPERATURE_1 0x8d
#define PMBUS_READ_POUT 0x96
#define PMBUS_READ_PIN 0x97

typedef struct i2c_device {
	const char *name;
	int8_t bus;
	uint8_t addr;
} i2c_device_t;

extern BOARD_EXPORT const i2c_device_t i2c_device_list[];
extern BOARD_EXPORT int i2c_flag;
extern BOARD_EXPORT int platform_id;

BOARD_EXPORT const i2c_device_t *i2c_dev_find_by_name(const char *name);
BOARD_EXPORT int i2c_devname_read_byte(const char *name, int reg);
BOARD_EXPORT int i2c_devname_write_byte(const char *name, int reg, int value);
BOARD_EXPORT int i2c_devname_read_word(const char *name, int reg);
BOARD_EXPORT int i2c_devname_write_word(const char *name, int reg, int value);
BOARD_EXPORT int i2c_devname_read_block(const char *name, int offset, uint8_t *buf,
			   int len);

BOARD_EXPORT int get_product_id(void);
BOARD_EXPORT int chassis_fan_count(void);
BOARD_EXPORT int chassis_led_count(void);
BOARD_EXPORT int get_psu_type(int psu, char *model, int len);
BOARD_EXPORT int psu_status_info_get(int psu, const char *name);
BOARD_EXPORT int psu_value_info_get(int psu, const char *name);

/* Board helpers shared by the families. */
int ag7648_pmbus_linear(int word);
int ag7648_port_valid(int port);
int ag7648_eeprom_read(int port, int offset, uint8_t *buf);
int ag7648_manage_leds(void);
int ag7648_fan_board_init(void);

static inline void board_bitmap_clear_all(vornp_sfp_bitmap_t *bmap)
{
	if (bmap->words && bmap->word_count > 0)
		memset(bmap->words, 0, sizeof(*bmap->words) * bmap->word_count);
}
