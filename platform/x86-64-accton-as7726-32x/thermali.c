/* AS7726-32X thermal sensors: CPU cores, five board LM75s, one per PSU. */
#include "platform_lib.h"

/* Holds only data: tables that describe the board's sensors and are handed to the shared thermal
   code through accton_thermals. A row and the path at the same index belong to one sensor, so
   adding a sensor means extending both and THERMAL_COUNT. */
static const vornp_thermal_info_t tinfo[THERMAL_COUNT + 1] = {
	{ .hdr = { 0 } },
	ACC_THERMAL_ROW(1, "CPU Core", 0, ACC_THRESHOLDS_DEFAULT),
	ACC_THERMAL_ROW(2, "LM75-1-48", 0, ACC_THRESHOLDS_DEFAULT),
	ACC_THERMAL_ROW(3, "LM75-2-49", 0, ACC_THRESHOLDS_DEFAULT),
	ACC_THERMAL_ROW(4, "LM75-3-4A", 0, ACC_THRESHOLDS_DEFAULT),
	ACC_THERMAL_ROW(5, "LM75-4-4B", 0, ACC_THRESHOLDS_DEFAULT),
	ACC_THERMAL_ROW(6, "LM75-5-4C", 0, ACC_THRESHOLDS_DEFAULT),
	ACC_THERMAL_ROW(7, "PSU-1 Thermal Sensor 1", ACC_PSU_OID(1), ACC_THRESHOLDS_DEFAULT),
	ACC_THERMAL_ROW(8, "PSU-2 Thermal Sensor 1", ACC_PSU_OID(2), ACC_THRESHOLDS_DEFAULT),
};

/* The list ends at NULL, so new core files go before it. */
static const char *const cpu_core_files[] = {
	"/sys/devices/platform/coretemp.0*temp2_input",
	"/sys/devices/platform/coretemp.0*temp3_input",
	"/sys/devices/platform/coretemp.0*temp4_input",
	"/sys/devices/platform/coretemp.0*temp5_input",
	NULL,
};

/* Index 1 stays NULL because the CPU sensor takes its files from cpu_core_files. The two PSU
   sensors sit on different buses and addresses, so their paths cannot be derived from the PSU
   number. */
static const char *const sensor_paths[THERMAL_COUNT + 1] = {
	[2] = ACC_I2C_DEVICES "55-0048/*temp1_input",
	[3] = ACC_I2C_DEVICES "55-0049/*temp1_input",
	[4] = ACC_I2C_DEVICES "55-004a/*temp1_input",
	[5] = ACC_I2C_DEVICES "55-004b/*temp1_input",
	[6] = ACC_I2C_DEVICES "54-004c/*temp1_input",
	[7] = ACC_I2C_DEVICES "50-005b/*psu_temp1_input",
	[8] = ACC_I2C_DEVICES "49-0058/*psu_temp1_input",
};

const struct accton_thermal_board accton_thermals = {
	.rows = tinfo,
	.count = THERMAL_COUNT,
	.cpu_core_files = cpu_core_files,
	.sensor_paths = sensor_paths,
	.log_failures = 1,
};
