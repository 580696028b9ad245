/* AS7726-32X fans: six chassis fans on the fan controller, one fan per PSU. */
#include "platform_lib.h"

/* Connects the shared fan code to this board's fan controller and power supplies, and arms the
   controller's watchdog in vornp_fani_init. Chassis fans are read through numbered attribute
   files, while the fans in the supplies go through the PMBus helpers of platform_lib.c. The rows
   are indexed by fan number, chassis fans first, so the supplies' fans follow as 7 and 8. */
vornp_fan_info_t finfo[FAN_COUNT + 1] = {
	{ .hdr = { 0 } },
	ACC_FAN_ROW(1, "Chassis Fan - 1"),
	ACC_FAN_ROW(2, "Chassis Fan - 2"),
	ACC_FAN_ROW(3, "Chassis Fan - 3"),
	ACC_FAN_ROW(4, "Chassis Fan - 4"),
	ACC_FAN_ROW(5, "Chassis Fan - 5"),
	ACC_FAN_ROW(6, "Chassis Fan - 6"),
	ACC_FAN_ROW(7, "PSU 1 - Fan 1"),
	ACC_FAN_ROW(8, "PSU 2 - Fan 1"),
};

/* The lower rotor speed of a fan counts; this rpm is full duty. */
#define FAN_RPM_PER_PERCENT 185
/* The supplies' fans need their own scale: 100 percent is 25500 rpm here, against 18500 for a
   chassis fan. */
#define PSU_FAN_RPM_PER_PERCENT 255

static int fan_attr_read(const char *attr, int fid, int *value)
{
	char path[128];

	/* The fan number goes into the file name, so fan 3 reads a file starting with fan3_ in the
	   controller's directory. */
	snprintf(path, sizeof(path), "%sfan%d_%s", FAN_BOARD_PATH, fid, attr);
	if (vornp_file_read_int(value, "%s", path) < 0) {
		ACC_ERROR("Unable to read status from file (%s)\r\n", path);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}

static int fan_speed_read(int fid, vornp_fan_info_t *info)
{
	/* The percentage is derived from the measured speed, not from the duty that was set, and stays
	   untouched when the rotor read fails. */
	if (accton_fan_rotor_rpm(fid, &info->rpm) < 0)
		return VORNP_STATUS_E_INTERNAL;
	info->percentage = accton_percent(info->rpm, FAN_RPM_PER_PERCENT);
	return VORNP_STATUS_OK;
}

static int psu_type(int pid)
{
	/* Passing no buffer makes copy_model return early; only the type is wanted. Each call reads
	   the supply's files again. */
	return get_psu_type(pid, NULL, 0);
}

static uint32_t psu_fan_airflow(int type)
{
	switch (type) {
	case PSU_TYPE_AC_YM2651Y_F2B:
	case PSU_TYPE_AC_FSF_F2B:
	case PSU_TYPE_DC_YM2651V_F2B:
		return ACC_FAN_F2B;
	case PSU_TYPE_AC_YM2651Y_B2F:
	case PSU_TYPE_AC_FSF_B2F:
	case PSU_TYPE_DC_YM2651V_B2F:
		return ACC_FAN_B2F;
	default:
		/* An unknown supply type yields no airflow flag at all. */
		return 0;
	}
}

static int psu_fan_duty_set(int pid, int duty)
{
	return psu_pmbus_info_set(pid, "psu_fan_duty_cycle_percentage", duty);
}

const struct accton_fan_board accton_fans = {
	.rows = finfo,
	.chassis_count = CHASSIS_FAN_COUNT,
	.count = FAN_COUNT,
	.attr_read = fan_attr_read,
	.speed_read = fan_speed_read,
	.duty_path = FAN_BOARD_PATH "fan_duty_cycle_percentage",
	.duty_write = vornp_file_write_integer,
	.psu_type = psu_type,
	.psu_airflow = psu_fan_airflow,
	.psu_pmbus_get = psu_pmbus_info_get,
	.psu_rpm_per_percent = PSU_FAN_RPM_PER_PERCENT,
	.psu_duty_set = psu_fan_duty_set,
};

/* The fan controller's watchdog starts disabled: arm it. */
int vornp_fani_init(void)
{
	/* Written from top to bottom: the status goes to 0 and then 1 before the timer is set. The
	   first failed write ends the sequence, so the entries after it are not written. */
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
