/* AS5835-54X fans: five chassis fans on the fan controller, one fan per PSU. */
#include "platform_lib.h"

#define FAN_ROW(i, desc)                                                     \
	{ .hdr = { .id = ACC_FAN_OID(i), .description = desc },              \
	  .status = 0, .caps = 0x38, .mode = -1 }

vornp_fan_info_t finfo[FAN_COUNT + 1] = {
	{ .hdr = { 0 } },
	FAN_ROW(1, "Chassis Fan - 1"),
	FAN_ROW(2, "Chassis Fan - 2"),
	FAN_ROW(3, "Chassis Fan - 3"),
	FAN_ROW(4, "Chassis Fan - 4"),
	FAN_ROW(5, "Chassis Fan - 5"),
	FAN_ROW(6, "PSU 1 - Fan 1"),
	FAN_ROW(7, "PSU 2 - Fan 1"),
};

#define PSU_FAN_RPM_PER_PERCENT 216

static int fan_read(const char *node, int fid, int *value)
{
	return vornp_file_read_int(value, "%sfan%d_%s", FAN_BOARD_PATH, fid,
				   node) < 0 ?
		       VORNP_STATUS_E_INTERNAL :
		       VORNP_STATUS_OK;
}

static int fani_info_get_fan(int fid, vornp_fan_info_t *info)
{
	int value = 0, front = 0, rear = 0, max_rpm = 0;

	if (fan_read("present", fid, &value) < 0)
		return VORNP_STATUS_E_INTERNAL;
	if (value == 0)
		return VORNP_STATUS_OK;
	info->status |= ACC_FAN_PRESENT;

	if (fan_read("fault", fid, &value) < 0)
		return VORNP_STATUS_E_INTERNAL;
	if (value > 0)
		info->status |= ACC_FAN_FAILED;

	if (fan_read("direction", fid, &value) < 0)
		return VORNP_STATUS_E_INTERNAL;
	info->status |= value ? ACC_FAN_B2F : ACC_FAN_F2B;

	if (fan_read("front_speed_rpm", fid, &front) < 0 ||
	    fan_read("rear_speed_rpm", fid, &rear) < 0)
		return VORNP_STATUS_E_INTERNAL;
	info->rpm = front < rear ? front : rear;

	if (vornp_file_read_int(&max_rpm, "%sfan_max_speed_rpm", FAN_BOARD_PATH) < 0)
		return VORNP_STATUS_E_INTERNAL;
	/* A zero maximum gives no percentage rather than a division by zero. */
	if (max_rpm > 0 && info->rpm > 0) {
		long long p = (long long)info->rpm * 100 / max_rpm;

		info->percentage = p > 100 ? 100 : (int)p;
	}
	return VORNP_STATUS_OK;
}

static int _vornp_fani_info_get_fan_on_psu(int pid, vornp_fan_info_t *info)
{
	int type, value = 0;

	info->status |= ACC_FAN_PRESENT;
	type = get_psu_type(1, NULL);
	if (type == PSU_TYPE_UNKNOWN)
		type = get_psu_type(2, NULL);
	if (type == PSU_TYPE_AC_F2B)
		info->status |= ACC_FAN_F2B;
	else if (type == PSU_TYPE_AC_B2F)
		info->status |= ACC_FAN_B2F;

	if (psu_ym1401_pmbus_info_get(pid, "psu_fan1_fault", &value) == 0 &&
	    value > 0)
		info->status |= ACC_FAN_FAILED;
	if (psu_ym1401_pmbus_info_get(pid, "psu_fan1_speed_rpm", &value) == 0) {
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

	if (ACC_OID_TYPE(id) != ACC_OID_TYPE_FAN || p == 0)
		return VORNP_STATUS_E_INVALID;
	if (fid >= 1 && fid <= CHASSIS_FAN_COUNT) {
		if (vornp_file_write_int(p, FAN_DUTY_PATH) < 0) {
			ACC_ERROR("Unable to write data to file (%s)\r\n",
				  FAN_DUTY_PATH);
			return VORNP_STATUS_E_INTERNAL;
		}
		return VORNP_STATUS_OK;
	}
	if (fid == CHASSIS_FAN_COUNT + 1 || fid == CHASSIS_FAN_COUNT + 2)
		return psu_ym1401_pmbus_info_set(fid - CHASSIS_FAN_COUNT,
						 "psu_fan1_duty_cycle_percentage",
						 p);
	return VORNP_STATUS_E_INVALID;
}

int vornp_fani_rpm_set(vornp_oid_t id, int rpm)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}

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
