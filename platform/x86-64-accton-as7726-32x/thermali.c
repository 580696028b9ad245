/* AS7726-32X thermal sensors: CPU cores, five board LM75s, one per PSU. */
#include "platform_lib.h"

#define THERMAL_ROW(i, desc, parent_id)                                      \
	{ .hdr = { .id = ACC_THERMAL_OID(i), .description = desc,            \
		   .parent = parent_id },                                    \
	  .status = 0x1, .caps = 0xf, .threshold_1 = 45000,          \
	  .threshold_2 = 55000, .threshold_3 = 60000 }

static const vornp_thermal_info_t tinfo[THERMAL_COUNT + 1] = {
	{ .hdr = { 0 } },
	THERMAL_ROW(1, "CPU Core", 0),
	THERMAL_ROW(2, "LM75-1-48", 0),
	THERMAL_ROW(3, "LM75-2-49", 0),
	THERMAL_ROW(4, "LM75-3-4A", 0),
	THERMAL_ROW(5, "LM75-4-4B", 0),
	THERMAL_ROW(6, "LM75-5-4C", 0),
	THERMAL_ROW(7, "PSU-1 Thermal Sensor 1", ACC_PSU_OID(1)),
	THERMAL_ROW(8, "PSU-2 Thermal Sensor 1", ACC_PSU_OID(2)),
};

static const char *const cpu_core_files[] = {
	"/sys/devices/platform/coretemp.0*temp2_input",
	"/sys/devices/platform/coretemp.0*temp3_input",
	"/sys/devices/platform/coretemp.0*temp4_input",
	"/sys/devices/platform/coretemp.0*temp5_input",
	NULL,
};

/* Device directory and the file searched below it, per sensor 2-8. */
static const struct {
	const char *dev;
	const char *file;
} sensor_files[THERMAL_COUNT + 1] = {
	[2] = { "55-0048", "temp1_input" },
	[3] = { "55-0049", "temp1_input" },
	[4] = { "55-004a", "temp1_input" },
	[5] = { "55-004b", "temp1_input" },
	[6] = { "54-004c", "temp1_input" },
	[7] = { "50-005b", "psu_temp1_input" },
	[8] = { "49-0058", "psu_temp1_input" },
};

int vornp_thermali_init(void)
{
	return VORNP_STATUS_OK;
}

int vornp_thermali_info_get(vornp_oid_t id, vornp_thermal_info_t *info)
{
	int tid = ACC_OID_INDEX(id);

	if (ACC_OID_TYPE(id) != ACC_OID_TYPE_THERMAL || tid < 1 ||
	    tid > THERMAL_COUNT)
		return VORNP_STATUS_E_INVALID;
	if (!info)
		return VORNP_STATUS_E_PARAM;
	*info = tinfo[tid];

	if (tid == 1)
		return vornp_file_read_int_max(&info->mcelsius,
					       (char **)cpu_core_files);

	if (vornp_file_read_int(&info->mcelsius, ACC_I2C_DEVICES "%s/*%s",
				sensor_files[tid].dev, sensor_files[tid].file) < 0) {
		ACC_ERROR("Unable to read status from file (" ACC_I2C_DEVICES
			  "%s/*%s)\r\n",
			  sensor_files[tid].dev, sensor_files[tid].file);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}
