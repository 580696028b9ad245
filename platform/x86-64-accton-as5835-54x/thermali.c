/* AS5835-54X thermal sensors: CPU cores, four board LM75s, one per PSU. */
#include "platform_lib.h"

#define THERMAL_ROW(i, desc, parent_id)                                      \
	{ .hdr = { .id = ACC_THERMAL_OID(i), .description = desc,            \
		   .parent = parent_id },                                    \
	  .status = 0x1, .caps = 0xf, .threshold_1 = 45000,          \
	  .threshold_2 = 55000, .threshold_3 = 60000 }

static const vornp_thermal_info_t tinfo[THERMAL_COUNT + 1] = {
	{ .hdr = { 0 } },
	THERMAL_ROW(1, "CPU Core", 0),
	THERMAL_ROW(2, "LM75-1-4B", 0),
	THERMAL_ROW(3, "LM75-2-4C", 0),
	THERMAL_ROW(4, "LM75-3-49", 0),
	THERMAL_ROW(5, "LM75-4-4A", 0),
	THERMAL_ROW(6, "PSU-1 Thermal Sensor 1", ACC_PSU_OID(1)),
	THERMAL_ROW(7, "PSU-2 Thermal Sensor 1", ACC_PSU_OID(2)),
};

static const char *const cpu_core_files[] = {
	"/sys/devices/platform/coretemp.0*temp4_input",
	"/sys/devices/platform/coretemp.0*temp8_input",
	"/sys/devices/platform/coretemp.0*temp10_input",
	"/sys/devices/platform/coretemp.0*temp14_input",
	NULL,
};

static const char *const sensor_files[THERMAL_COUNT + 1] = {
	[2] = ACC_I2C_DEVICES "18-004b*temp1_input",
	[3] = ACC_I2C_DEVICES "19-004c*temp1_input",
	[4] = ACC_I2C_DEVICES "20-0049*temp1_input",
	[5] = ACC_I2C_DEVICES "21-004a*temp1_input",
	[6] = ACC_I2C_DEVICES "11-0058*psu_temp1_input",
	[7] = ACC_I2C_DEVICES "12-005b*psu_temp1_input",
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
	return vornp_file_read_int(&info->mcelsius, "%s", sensor_files[tid]);
}
