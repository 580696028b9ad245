/* AS5835-54X thermal sensors: CPU cores, four board LM75s, one per PSU. */
#include "platform_lib.h"

/* Lists seven sensors for the shared thermal code, with rows and paths both indexed by sensor
   number. Sensor 1, the CPU, has no entry in sensor_paths and is covered by the separate list of
   core files. The last two rows carry the OID of their power supply, where the board's own sensors
   pass 0. */
static const vornp_thermal_info_t tinfo[THERMAL_COUNT + 1] = {
	{ .hdr = { 0 } },
	ACC_THERMAL_ROW(1, "CPU Core", 0, ACC_THRESHOLDS_DEFAULT),
	ACC_THERMAL_ROW(2, "LM75-1-4B", 0, ACC_THRESHOLDS_DEFAULT),
	ACC_THERMAL_ROW(3, "LM75-2-4C", 0, ACC_THRESHOLDS_DEFAULT),
	ACC_THERMAL_ROW(4, "LM75-3-49", 0, ACC_THRESHOLDS_DEFAULT),
	ACC_THERMAL_ROW(5, "LM75-4-4A", 0, ACC_THRESHOLDS_DEFAULT),
	ACC_THERMAL_ROW(6, "PSU-1 Thermal Sensor 1", ACC_PSU_OID(1), ACC_THRESHOLDS_DEFAULT),
	ACC_THERMAL_ROW(7, "PSU-2 Thermal Sensor 1", ACC_PSU_OID(2), ACC_THRESHOLDS_DEFAULT),
};

/* The closing NULL marks the end, as no length is passed in accton_thermals. */
static const char *const cpu_core_files[] = {
	"/sys/devices/platform/coretemp.0*temp4_input",
	"/sys/devices/platform/coretemp.0*temp8_input",
	"/sys/devices/platform/coretemp.0*temp10_input",
	"/sys/devices/platform/coretemp.0*temp14_input",
	NULL,
};

/* Indexes 0 and 1 are left NULL by the designated initializers. */
static const char *const sensor_paths[THERMAL_COUNT + 1] = {
	[2] = ACC_I2C_DEVICES "18-004b*temp1_input",
	[3] = ACC_I2C_DEVICES "19-004c*temp1_input",
	[4] = ACC_I2C_DEVICES "20-0049*temp1_input",
	[5] = ACC_I2C_DEVICES "21-004a*temp1_input",
	[6] = ACC_I2C_DEVICES "11-0058*psu_temp1_input",
	[7] = ACC_I2C_DEVICES "12-005b*psu_temp1_input",
};

const struct accton_thermal_board accton_thermals = {
	.rows = tinfo,
	.count = THERMAL_COUNT,
	.cpu_core_files = cpu_core_files,
	.sensor_paths = sensor_paths,
};
