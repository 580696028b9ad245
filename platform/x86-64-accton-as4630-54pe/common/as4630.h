/*
 * What the AS4630-54PE and AS4630-54TE libraries share: object layout,
 * LED map, port-to-bus map and fan policy. The including board's board.h
 * defines BOARD_MODULE, BOARD_MODULE_UPPER and AS4630_54TE (0 or 1).
 */
#pragma once

#include "accton_api.h"

#include "board.h"
#include "accton_common.h"

#define FIRST_SFP_PORT 48
#define LAST_SFP_PORT 53
#define NUM_OF_SFP_PORT 6
#define CHASSIS_FAN_COUNT 3
#define FAN_COUNT 5
#define CHASSIS_THERMAL_COUNT 4
#define THERMAL_COUNT 6
#define PSU_COUNT 2
#define LED_COUNT 8

#define CPLD_PATH ACC_I2C_DEVICES "3-0060/"
#define FAN_CPLD_PATH ACC_I2C_DEVICES "i2c-3/3-0060/"
#define FAN_DUTY_MAX 100
#define IDPROM_PATH ACC_I2C_DEVICES "1-0057/eeprom"

enum as4630_fan_level {
	LEVEL_FAN_MIN,
	LEVEL_FAN_MID,
	LEVEL_FAN_HIGH,
	LEVEL_FAN_ALARM,
	LEVEL_FAN_MAX,
	FAN_LEVEL_COUNT,
};

ACC_API extern vornp_fan_info_t finfo[FAN_COUNT + 1];
ACC_API extern const struct accton_led_map led_map[17];
ACC_API extern const struct accton_fan_policy fan_thermal_policy[FAN_LEVEL_COUNT];

/* Airflow of the supplies' fans by the board's PSU type. */
uint32_t as4630_psu_fan_airflow(int type);
/* Sets the duty of one PSU fan; a status. */
int as4630_psu_fan_duty_set(int pid, int duty);
