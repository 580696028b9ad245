/* Delta AG5648 thermal sensors. */
#include <stdio.h>
#include <string.h>

#include "platform_lib.h"

/* Reports the temperature of nine sensors in millidegrees, pairing a fixed row of description and
   thresholds with a live reading from sysfs. The information call resolves the id to a row number,
   and that number then picks the source. Sensor 1 takes the highest of several CPU core files,
   while the others read one file through the path table. Row numbers and path indexes must
   therefore stay in step. */
#define THERMAL_ROW(i, desc, parent_id, t1, t2, t3)                         \
	[i] = VORNP_BOARD_THERMAL_ROW(i, desc, parent_id, t1, t2, t3)

static const vornp_thermal_info_t tinfo[NUM_THERMAL + 1] = {
	[0] = { .hdr = { .id = 0 } },
	THERMAL_ROW(1, "CPU Core", 0, 45000, 55000, 60000),
	THERMAL_ROW(2, "Thermal sensor near CPU (U57, middle)", 0, 65000, 75000,
		    80000),
	THERMAL_ROW(3, "Thermal sensor near Middle of front vents (U291, Middle)",
		    0, 55000, 65000, 70000),
	THERMAL_ROW(4, "Thermal sensor near Left of front vents (U290, Left)", 0,
		    45000, 55000, 60000),
	THERMAL_ROW(5, "Thermal sensor near MAC (U288, Middle)", 0, 70000, 80000,
		    85000),
	THERMAL_ROW(6, "Thermal sensor near Right of front vents (U289, right)",
		    0, 50000, 60000, 65000),
	THERMAL_ROW(7, "Thermal sensor near DC fan (U334, Middle)", 0, 45000,
		    55000, 60000),
	THERMAL_ROW(8, "PSU-1 Thermal Sensor 1", VORNP_PSU_ID_CREATE(1), 45000, 55000,
		    60000),
	THERMAL_ROW(9, "PSU-2 Thermal Sensor 1", VORNP_PSU_ID_CREATE(2), 45000, 55000,
		    60000),
};

/* The list is passed without a count, so the closing NULL has to stay last when paths are added. */
static const char *const cpu_core_paths[] = {
	"/sys/devices/platform/coretemp.0/hwmon/hwmon0/temp2_input",
	"/sys/devices/platform/coretemp.0/hwmon/hwmon0/temp3_input",
	"/sys/devices/platform/coretemp.0/hwmon/hwmon0/temp4_input",
	"/sys/devices/platform/coretemp.0/hwmon/hwmon0/temp5_input",
	NULL,
};

/* Sensors 2-9, indexed by sensor number. */
static const char *const sensor_paths[NUM_THERMAL + 1] = {
	[2] = I2C_DEVICES "/2-004d/hwmon/hwmon5/temp1_input",
	[3] = I2C_DEVICES "/3-0049/hwmon/hwmon6/temp1_input",
	[4] = I2C_DEVICES "/3-004b/hwmon/hwmon7/temp1_input",
	[5] = I2C_DEVICES "/3-004c/hwmon/hwmon8/temp1_input",
	[6] = I2C_DEVICES "/3-004e/hwmon/hwmon9/temp1_input",
	[7] = I2C_DEVICES "/3-004f/hwmon/hwmon10/temp1_input",
	[8] = PSU1_PMBUS "/psu_temp1_input",
	[9] = PSU2_PMBUS "/psu_temp1_input",
};

VORNP_BOARD_NO_OP(vornp_thermali_init, void)

int vornp_thermali_info_get(vornp_oid_t id, vornp_thermal_info_t *info)
{
	/* A negative result is an error code and is returned unchanged; otherwise the number indexes
	   sensor_paths too. */
	int index = vornp_board_thermal_row(id, tinfo, NUM_THERMAL, info);
	int value;

	if (index < 0)
		return index;

	/* Sensor 1 has no entry in sensor_paths, so it must be handled before the lookup below. */
	if (index == 1)
		return vornp_file_read_int_max(&info->mcelsius,
					       (char **)cpu_core_paths);

	if (ag5648_read_decimal(sensor_paths[index], &value) < 0) {
		/* An unreadable sensor is no reading: report the failure
		 * rather than -1 millidegrees. */
		AG5648_LOG_ERROR("Unable to read thermal sensor(%d)\r\n", index);
		return VORNP_STATUS_E_INTERNAL;
	}
	/* Stored after a successful read, so a failure does not put a made-up temperature here. */
	info->mcelsius = value;
	return 0;
}
