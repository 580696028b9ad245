/* AS4630-54 fans: three chassis fans on the board CPLD, one fan per PSU. */
#include "as4630.h"

#define FAN_ROW(i, desc)                                                     \
	{ .hdr = { .id = ACC_FAN_OID(i), .description = desc },              \
	  .status = 0, .caps = 0x38, .mode = -1 }

vornp_fan_info_t finfo[FAN_COUNT + 1] = {
	{ .hdr = { 0 } },
	FAN_ROW(1, "Chassis Fan - 1"),
	FAN_ROW(2, "Chassis Fan - 2"),
	FAN_ROW(3, "Chassis Fan - 3"),
	FAN_ROW(4, "PSU 1 - Fan 1"),
	FAN_ROW(5, "PSU 2 - Fan 1"),
};

#define PSU_FAN_RPM_PER_PERCENT 255
#define FAN_DUTY_PATH FAN_CPLD_PATH "fan_duty_cycle_percentage"

/* One CPLD fan attribute: its file name and what a failed read says. */
struct fan_attr {
	const char *fmt;
	const char *what;
};

static const struct fan_attr fan_present = { "%sfan_present_%d", "fan presence status" };
static const struct fan_attr fan_fault = { "%sfan_fault_%d", "fan fault status" };
static const struct fan_attr fan_direction = { "%sfan_direction_%d", "fan direction" };
static const struct fan_attr fan_speed = { "%sfan_speed_rpm_%d", "fan speed" };
static const struct fan_attr fan_duty = { "%sfan_duty_cycle_percentage", "fan duty" };

static int fan_cpld_read(const struct fan_attr *attr, int fid, int *value)
{
	char path[128];

	snprintf(path, sizeof(path), attr->fmt, FAN_CPLD_PATH, fid);
	if (vornp_file_read_int(value, "%s", path) == 0)
		return VORNP_STATUS_OK;
#if AS4630_54TE
	ACC_ERROR("Unable to read %s from CPLD(%s)\r\n", attr->what, FAN_CPLD_PATH);
#else
	ACC_ERROR("Unable to read status from file (%s)\r\n", path);
#endif
	return VORNP_STATUS_E_INTERNAL;
}

static int fani_info_get_fan(int fid, vornp_fan_info_t *info)
{
	int value = 0;

	if (fan_cpld_read(&fan_present, fid, &value) < 0)
		return VORNP_STATUS_E_INTERNAL;
	if (value == 0)
		return VORNP_STATUS_OK;
	info->status |= ACC_FAN_PRESENT;

	if (fan_cpld_read(&fan_fault, fid, &value) < 0)
		return VORNP_STATUS_E_INTERNAL;
	if (value > 0)
		info->status |= ACC_FAN_FAILED;

	if (fan_cpld_read(&fan_direction, fid, &value) < 0)
		return VORNP_STATUS_E_INTERNAL;
	info->status |= value ? ACC_FAN_F2B : ACC_FAN_B2F;

	if (fan_cpld_read(&fan_speed, fid, &info->rpm) < 0 ||
	    fan_cpld_read(&fan_duty, fid, &info->percentage) < 0)
		return VORNP_STATUS_E_INTERNAL;
	return VORNP_STATUS_OK;
}

static int _vornp_fani_info_get_fan_on_psu(int pid, vornp_fan_info_t *info)
{
	int type, value = 0;

	info->status |= ACC_FAN_PRESENT;
	type = get_psu_type(1, NULL, 0);
	if (type == PSU_TYPE_UNKNOWN)
		type = get_psu_type(2, NULL, 0);
	info->status |= as4630_psu_fan_airflow(type);

	if (psu_pmbus_info_get(pid, "psu_fan1_fault", &value) == 0 && value > 0)
		info->status |= ACC_FAN_FAILED;
	if (psu_pmbus_info_get(pid, "psu_fan1_speed_rpm", &value) == 0) {
		info->rpm = value;
		info->percentage = accton_percent(value, PSU_FAN_RPM_PER_PERCENT);
	}
	return VORNP_STATUS_OK;
}

int vornp_fani_init(void)
{
	return VORNP_STATUS_OK;
}

int vornp_fani_info_get(vornp_oid_t id, vornp_fan_info_t *info)
{
	int fid = ACC_OID_INDEX(id);

	if (ACC_OID_TYPE(id) != ACC_OID_TYPE_FAN || fid < 1 || fid > FAN_COUNT)
		return VORNP_STATUS_E_INVALID;
	if (!info)
		return VORNP_STATUS_E_PARAM;
	*info = finfo[fid];
	if (fid <= CHASSIS_FAN_COUNT)
		return fani_info_get_fan(fid, info);
	return _vornp_fani_info_get_fan_on_psu(fid - CHASSIS_FAN_COUNT, info);
}

int vornp_fani_percentage_set(vornp_oid_t id, int p)
{
	int fid = ACC_OID_INDEX(id);
	int rc;

	if (ACC_OID_TYPE(id) != ACC_OID_TYPE_FAN || p == 0)
		return VORNP_STATUS_E_INVALID;
	if (fid >= 1 && fid <= CHASSIS_FAN_COUNT) {
#if AS4630_54TE
		rc = vornp_file_write_int(p, FAN_DUTY_PATH);
#else
		rc = vornp_file_write_integer(FAN_DUTY_PATH, p);
#endif
		if (rc < 0) {
			ACC_ERROR("Unable to write data to file (%s)\r\n",
				  FAN_DUTY_PATH);
			return VORNP_STATUS_E_INTERNAL;
		}
		return VORNP_STATUS_OK;
	}
	if (fid == CHASSIS_FAN_COUNT + 1 || fid == CHASSIS_FAN_COUNT + 2)
		return as4630_psu_fan_duty_set(fid - CHASSIS_FAN_COUNT, p);
	return VORNP_STATUS_E_INVALID;
}

int vornp_fani_rpm_set(vornp_oid_t id, int rpm)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}

#if !AS4630_54TE
int vornp_fani_mode_set(vornp_oid_t id, int mode)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}

int vornp_fani_dir_set(vornp_oid_t id, int dir)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}

int vornp_fani_ioctl(vornp_oid_t id, va_list vargs)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}
#endif
