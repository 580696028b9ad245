/* AS4630-54 thermal sensors: CPU cores, three board sensors, one per PSU. */
#include "as4630.h"

#define THERMAL_ROW(i, desc, parent_id, th) THERMAL_ROW_(i, desc, parent_id, th)
#define THERMAL_ROW_(i, desc, parent_id, t1, t2, t3)                         \
	{ .hdr = { .id = ACC_THERMAL_OID(i), .description = desc,            \
		   .parent = parent_id },                                    \
	  .status = 0x1, .caps = 0xf, .threshold_1 = t1,             \
	  .threshold_2 = t2, .threshold_3 = t3 }

#if AS4630_54TE
#define CPU_THRESHOLDS 70000, 75000, 80000
#define BOARD_THRESHOLDS 65000, 70000, 75000
#define PSU_THRESHOLDS 45000, 50000, 55000
#define SENSOR_4_NAME "LM77-3-48"
#else
#define CPU_THRESHOLDS 45000, 55000, 60000
#define BOARD_THRESHOLDS 45000, 55000, 60000
#define PSU_THRESHOLDS 45000, 55000, 60000
#define SENSOR_4_NAME "LM75-3-48"
#endif

static const vornp_thermal_info_t tinfo[THERMAL_COUNT + 1] = {
	{ .hdr = { 0 } },
	THERMAL_ROW(1, "CPU Core", 0, CPU_THRESHOLDS),
	THERMAL_ROW(2, "LM75-1-4B", 0, BOARD_THRESHOLDS),
	THERMAL_ROW(3, "LM75-2-4A", 0, BOARD_THRESHOLDS),
	THERMAL_ROW(4, SENSOR_4_NAME, 0, BOARD_THRESHOLDS),
	THERMAL_ROW(5, "PSU-1 Thermal Sensor 1", ACC_PSU_OID(1), PSU_THRESHOLDS),
	THERMAL_ROW(6, "PSU-2 Thermal Sensor 1", ACC_PSU_OID(2), PSU_THRESHOLDS),
};

static const char *const cpu_core_files[] = {
	"/sys/devices/platform/coretemp.0*temp1_input",
	"/sys/devices/platform/coretemp.0*temp4_input",
	"/sys/devices/platform/coretemp.0*temp8_input",
	"/sys/devices/platform/coretemp.0*temp10_input",
	NULL,
};

static const struct {
	const char *dev;
	const char *file;
} sensor_files[THERMAL_COUNT + 1] = {
	[2] = { "24-004b", "temp1_input" },
	[3] = { "25-004a", "temp1_input" },
	[4] = { "14-0048", "temp1_input" },
	[5] = { "10-0058", "psu_temp1_input" },
	[6] = { "11-0059", "psu_temp1_input" },
};

int vornp_thermali_init(void)
{
	return VORNP_STATUS_OK;
}

int vornp_thermali_info_get(vornp_oid_t id, vornp_thermal_info_t *info)
{
	int tid = ACC_OID_INDEX(id);
	int rc;

	if (ACC_OID_TYPE(id) != ACC_OID_TYPE_THERMAL || tid < 1 ||
	    tid > THERMAL_COUNT)
		return VORNP_STATUS_E_INVALID;
	if (!info)
		return VORNP_STATUS_E_PARAM;
	*info = tinfo[tid];
	if (tid == 1)
		return vornp_file_read_int_max(&info->mcelsius,
					       (char **)cpu_core_files);
#if AS4630_54TE
	rc = vornp_file_read_int(&info->mcelsius, ACC_I2C_DEVICES "%s*%s",
				 sensor_files[tid].dev, sensor_files[tid].file);
#else
	rc = vornp_file_read_int(&info->mcelsius, ACC_I2C_DEVICES "%s/*%s",
				 sensor_files[tid].dev, sensor_files[tid].file);
	if (rc < 0) {
		ACC_ERROR("Unable to read status from file (" ACC_I2C_DEVICES
			  "%s/*%s)\r\n",
			  sensor_files[tid].dev, sensor_files[tid].file);
		rc = VORNP_STATUS_E_INTERNAL;
	}
#endif
	return rc;
}
