/* AS5835-54X board library: devices, tables and helpers shared by its families. */
#pragma once

#include "accton_api.h"

#include "accton_common.h"

#define NUM_OF_SFP_PORT 54
#define CHASSIS_FAN_COUNT 5
#define FAN_COUNT 7
#define CHASSIS_THERMAL_COUNT 5
#define THERMAL_COUNT 7
#define PSU_COUNT 2
#define LED_COUNT 5

#define FAN_BOARD_PATH ACC_I2C_DEVICES "3-0063/"
#define FAN_DUTY_PATH FAN_BOARD_PATH "fan_duty_cycle_percentage"
#define FAN_DUTY_MAX 100
#define IDPROM_PATH ACC_I2C_DEVICES "1-0057/eeprom"

enum as5835_psu_type {
	PSU_TYPE_UNKNOWN,
	PSU_TYPE_AC_F2B,
	PSU_TYPE_AC_B2F,
};

/*
 * One fan-policy function: sees the chassis fans and the board sensors,
 * sets *changed when it wrote a duty and returns a status.
 */
typedef int (*fan_control_policy)(vornp_fan_info_t fi[CHASSIS_FAN_COUNT],
				  vornp_thermal_info_t ti[CHASSIS_THERMAL_COUNT],
				  int *changed);

struct fan_control_policy_entry {
	fan_control_policy policy;
};

ACC_API extern vornp_fan_info_t finfo[FAN_COUNT + 1];
ACC_API extern const struct accton_led_map led_map[9];
ACC_API extern const int sfp_map[NUM_OF_SFP_PORT];
ACC_API extern const struct fan_control_policy_entry fan_control_policies[];

ACC_API int sysi_fanctrl_fan_status_policy(vornp_fan_info_t fi[CHASSIS_FAN_COUNT],
				   vornp_thermal_info_t ti[CHASSIS_THERMAL_COUNT],
				   int *changed);
ACC_API int sysi_fanctrl_thermal_sensor_policy(vornp_fan_info_t fi[CHASSIS_FAN_COUNT],
				       vornp_thermal_info_t ti[CHASSIS_THERMAL_COUNT],
				       int *changed);

ACC_API int get_psu_type(int id, char *modelname);
ACC_API int get_psu_serial_number(int id, char *serial);
ACC_API int psu_ym1401_pmbus_info_get(int id, const char *node, int *value);
ACC_API int psu_ym1401_pmbus_info_set(int id, const char *node, int value);
