/* AS7726-32X fans: six chassis fans on the fan controller, one fan per PSU. */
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
	FAN_ROW(6, "Chassis Fan - 6"),
	FAN_ROW(7, "PSU 1 - Fan 1"),
	FAN_ROW(8, "PSU 2 - Fan 1"),
};

/* The lower rotor speed of a fan counts; this rpm is full duty. */
#define FAN_RPM_PER_PERCENT 185
#define PSU_FAN_RPM_PER_PERCENT 255

static int fan_board_read(const char *fmt, int fid, int *value)
{
	char path[128];

	snprintf(path, sizeof(path), fmt, FAN_BOARD_PATH, fid);
	if (vornp_file_read_int(value, "%s", path) < 0) {
		ACC_ERROR("Unable to read status from file (%s)\r\n", path);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}

static int fani_info_get_fan(int fid, vornp_fan_info_t *info)
{
	int value = 0, front = 0, rear = 0;

	if (fan_board_read("%sfan%d_present", fid, &value) < 0)
		return VORNP_STATUS_E_INTERNAL;
	if (value == 0)
		return VORNP_STATUS_OK;
	info->status |= ACC_FAN_PRESENT;

	if (fan_board_read("%sfan%d_fault", fid, &value) < 0)
		return VORNP_STATUS_E_INTERNAL;
	if (value > 0)
		info->status |= ACC_FAN_FAILED;

	if (fan_board_read("%sfan%d_direction", fid, &value) < 0)
		return VORNP_STATUS_E_INTERNAL;
	info->status |= value ? ACC_FAN_F2B : ACC_FAN_B2F;

	if (fan_board_read("%sfan%d_front_speed_rpm", fid, &front) < 0 ||
	    fan_board_read("%sfan%d_rear_speed_rpm", fid, &rear) < 0)
		return VORNP_STATUS_E_INTERNAL;
	info->rpm = front < rear ? front : rear;
	info->percentage = accton_percent(info->rpm, FAN_RPM_PER_PERCENT);
	return VORNP_STATUS_OK;
}

static int _vornp_fani_info_get_fan_on_psu(int pid, vornp_fan_info_t *info)
{
	int type, value = 0;

	info->status |= ACC_FAN_PRESENT;
	type = get_psu_type(1, NULL, 0);
	if (type == PSU_TYPE_UNKNOWN)
		type = get_psu_type(2, NULL, 0);
	switch (type) {
	case PSU_TYPE_AC_YM2651Y_F2B:
	case PSU_TYPE_AC_FSF_F2B:
	case PSU_TYPE_DC_YM2651V_F2B:
		info->status |= ACC_FAN_F2B;
		break;
	case PSU_TYPE_AC_YM2651Y_B2F:
	case PSU_TYPE_AC_FSF_B2F:
	case PSU_TYPE_DC_YM2651V_B2F:
		info->status |= ACC_FAN_B2F;
		break;
	default:
		break;
	}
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
	static const struct {
		const char *node;
		int value;
	} arm[] = {
		{ "fan_wdt_status", 0 },
		{ "fan_wdt_status", 1 },
		{ "fan_wdt_timer", 240 },
	};
	char path[128];

	for (int i = 0; i < ACC_ARRAY_SIZE(arm); i++) {
		snprintf(path, sizeof(path), "%s%s", FAN_BOARD_PATH, arm[i].node);
		if (vornp_file_write_integer(path, arm[i].value) < 0) {
			ACC_ERROR("Unable to write data to file (%s)\r\n", path);
			return VORNP_STATUS_E_INTERNAL;
		}
	}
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
	char path[128];

	if (ACC_OID_TYPE(id) != ACC_OID_TYPE_FAN)
		return VORNP_STATUS_E_INVALID;
	if (p == 0)
		return VORNP_STATUS_E_INVALID;
	if (fid >= 1 && fid <= CHASSIS_FAN_COUNT) {
		snprintf(path, sizeof(path), "%sfan_duty_cycle_percentage",
			 FAN_BOARD_PATH);
		if (vornp_file_write_integer(path, p) < 0) {
			ACC_ERROR("Unable to write data to file (%s)\r\n", path);
			return VORNP_STATUS_E_INTERNAL;
		}
		return VORNP_STATUS_OK;
	}
	if (fid == CHASSIS_FAN_COUNT + 1 || fid == CHASSIS_FAN_COUNT + 2)
		return psu_pmbus_info_set(fid - CHASSIS_FAN_COUNT,
					  "psu_fan_duty_cycle_percentage", p);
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
