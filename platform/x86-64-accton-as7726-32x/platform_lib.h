/* AS7726-32X board library: devices, tables and helpers shared by its families. */
#pragma once

#include "accton_api.h"

#include "accton_common.h"
#include "accton_file.h"

/* Holds the sizes, device paths and type codes that the board's source files share, along with the
   tables and power-supply helpers they use from each other. The counts size the tables, most of
   which have one extra entry at index 0. */
#define NUM_OF_SFP_PORT 34
#define CHASSIS_FAN_COUNT 6
#define FAN_COUNT 8
#define THERMAL_COUNT 8
#define PSU_COUNT 2
#define LED_COUNT 5

#define FAN_BOARD_PATH ACC_I2C_DEVICES "54-0066/"
#define PORT_CPLD_BUS 11
/* Decimal digits that spell the address in a device name, giving 11-0060 when printed with %d. */
#define PORT_CPLD_ADDR 60
#define IDPROM_PATH ACC_I2C_DEVICES "0-0056/eeprom"
#define LED_PREFIX "/sys/class/leds/accton_as7726_32x_led::"

enum as7726_psu_type {
	PSU_TYPE_UNKNOWN,
	PSU_TYPE_AC_YM2651Y_F2B,
	PSU_TYPE_AC_YM2651Y_B2F,
	PSU_TYPE_AC_FSF_F2B,
	PSU_TYPE_AC_FSF_B2F,
	PSU_TYPE_DC_YM2651V_F2B,
	PSU_TYPE_DC_YM2651V_B2F,
};

/* The values index the two fan policy tables below, so FAN_LEVEL_COUNT must stay last to give
   their size. */
enum as7726_fan_level {
	LEVEL_FAN_MIN,
	LEVEL_FAN_MID,
	LEVEL_FAN_MAX,
	LEVEL_FAN_ALARM,
	LEVEL_FAN_SHUTDOWN,
	FAN_LEVEL_COUNT,
};

ACC_API extern vornp_fan_info_t finfo[FAN_COUNT + 1];
ACC_API extern const struct accton_led_map led_map[8];
ACC_API extern const int sfp_map_bus[NUM_OF_SFP_PORT];
ACC_API extern const struct accton_fan_policy fan_thermal_policy_f2b[FAN_LEVEL_COUNT];
ACC_API extern const struct accton_fan_policy fan_thermal_policy_b2f[FAN_LEVEL_COUNT];


ACC_API int get_psu_type(int id, char *modelname, int modelname_len);
ACC_API int psu_status_info_get(int id, const char *node, int *value);
ACC_API int psu_pmbus_info_get(int id, const char *node, int *value);
ACC_API int psu_pmbus_info_set(int id, const char *node, int value);
ACC_API int psu_pmbus_serial_number_get(int id, char *serial, int serial_len);
/* Takes no buffer length: serial must hold 64 bytes. */
ACC_API int psu_acbel_serial_number_get(int id, char *serial);

/* Gives an error status instead of a bus for a port outside 0-33. */
int vornp_sfpi_map_bus_index(int port);
