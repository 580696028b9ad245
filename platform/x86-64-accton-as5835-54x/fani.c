/* AS5835-54X fans: five chassis fans on the fan controller, one fan per PSU. */
#include "platform_lib.h"

/* Row 0 is a filler so that a fan id indexes its row: 1 to 5 are chassis fans, 6 and 7 the PSU
   fans. */
vornp_fan_info_t finfo[FAN_COUNT + 1] = {
	{ .hdr = { 0 } },
	ACC_FAN_ROW(1, "Chassis Fan - 1"),
	ACC_FAN_ROW(2, "Chassis Fan - 2"),
	ACC_FAN_ROW(3, "Chassis Fan - 3"),
	ACC_FAN_ROW(4, "Chassis Fan - 4"),
	ACC_FAN_ROW(5, "Chassis Fan - 5"),
	ACC_FAN_ROW(6, "PSU 1 - Fan 1"),
	ACC_FAN_ROW(7, "PSU 2 - Fan 1"),
};

#define PSU_FAN_RPM_PER_PERCENT 216

/* The attribute name becomes part of the file name: fault for fan 3 reads fan3_fault. Each read
   error is turned into VORNP_STATUS_E_INTERNAL. */
static int fan_attr_read(const char *attr, int fid, int *value)
{
	return vornp_file_read_int(value, "%sfan%d_%s", FAN_BOARD_PATH, fid,
				   attr) < 0 ?
		       VORNP_STATUS_E_INTERNAL :
		       VORNP_STATUS_OK;
}

/* The percentage is of the controller's maximum speed. */
static int fan_speed_read(int fid, vornp_fan_info_t *info)
{
	int max_rpm = 0;

	/* The speed is stored before the maximum is read, so a later failure leaves info->rpm changed. */
	if (accton_fan_rotor_rpm(fid, &info->rpm) < 0)
		return VORNP_STATUS_E_INTERNAL;
	if (vornp_file_read_int(&max_rpm, "%sfan_max_speed_rpm", FAN_BOARD_PATH) < 0)
		return VORNP_STATUS_E_INTERNAL;
	/* A zero maximum gives no percentage rather than a division by zero. */
	if (max_rpm > 0 && info->rpm > 0) {
		/* Widened before the multiplication so that rpm * 100 cannot overflow an int: 12000 of
		   16000 rpm gives 75. */
		long long p = (long long)info->rpm * 100 / max_rpm;

		/* A fan running above the stated maximum is shown as 100. */
		info->percentage = p > 100 ? 100 : (int)p;
	}
	return VORNP_STATUS_OK;
}

static int psu_type(int pid)
{
	/* The null argument asks for the type alone, without the model name. */
	return get_psu_type(pid, NULL);
}

/* Types other than the two AC ones give 0, no airflow flag. */
static uint32_t psu_fan_airflow(int type)
{
	if (type == PSU_TYPE_AC_F2B)
		return ACC_FAN_F2B;
	if (type == PSU_TYPE_AC_B2F)
		return ACC_FAN_B2F;
	return 0;
}

static int psu_fan_duty_set(int pid, int duty)
{
	/* The supply's own PMBus attribute is used, apart from the chassis duty file. */
	return psu_ym1401_pmbus_info_set(pid, "psu_fan1_duty_cycle_percentage",
					 duty);
}

/* Ties the functions above to the shared fan code. The first five rows go through the fan
   controller and the last two through PMBus, so the counts must match finfo. */
const struct accton_fan_board accton_fans = {
	.rows = finfo,
	.chassis_count = CHASSIS_FAN_COUNT,
	.count = FAN_COUNT,
	.attr_read = fan_attr_read,
	.direction_set_is_b2f = 1,
	.speed_read = fan_speed_read,
	.duty_path = FAN_DUTY_PATH,
	.duty_write = accton_write_int,
	.psu_type = psu_type,
	.psu_airflow = psu_fan_airflow,
	.psu_pmbus_get = psu_ym1401_pmbus_info_get,
	.psu_rpm_per_percent = PSU_FAN_RPM_PER_PERCENT,
	.psu_duty_set = psu_fan_duty_set,
};

VORNP_BOARD_NO_OP(vornp_fani_init, void)
