/* AS7726-32X power supplies: CPLD status, EEPROM model and PMBus readings. */
#include "platform_lib.h"

/* Adapts the power-supply helpers of platform_lib.c to the shared code's callbacks. The type found
   by psu_model_get steers the rest: the two FSF types select the longer list of readings and the
   EEPROM serial, while other types get output readings and the PMBus serial. */
static int acbel_type(int type)
{
	return type == PSU_TYPE_AC_FSF_F2B || type == PSU_TYPE_AC_FSF_B2F;
}

static int psu_model_get(int pid, vornp_psu_info_t *info, uint32_t *caps)
{
	int type = get_psu_type(pid, info->model, sizeof(info->model));

	*caps = type == PSU_TYPE_DC_YM2651V_F2B || type == PSU_TYPE_DC_YM2651V_B2F ?
			ACC_PSU_CAPS_DC :
			/* An unknown type also lands here and is reported as AC. */
			ACC_PSU_CAPS_AC;
	return type;
}

/* The Acbel supplies report their inputs too. */
static const struct accton_psu_reading *psu_readings(int type, int *n)
{
	if (acbel_type(type)) {
		*n = ACC_ARRAY_SIZE(accton_psu_all_readings);
		return accton_psu_all_readings;
	}
	*n = ACC_ARRAY_SIZE(accton_psu_output_readings);
	return accton_psu_output_readings;
}

static void psu_serial_get(int pid, int type, vornp_psu_info_t *info)
{
	/* Both results are dropped; a failed read leaves info->serial as it was. */
	if (acbel_type(type))
		psu_acbel_serial_number_get(pid, info->serial);
	else
		psu_pmbus_serial_number_get(pid, info->serial, sizeof(info->serial));
}

const struct accton_psu_board accton_psus = {
	.status_read = psu_status_info_get,
	.log_status_failures = 1,
	.model_get = psu_model_get,
	.readings = psu_readings,
	.pmbus_get = psu_pmbus_info_get,
	.serial_get = psu_serial_get,
	.fan_base = CHASSIS_FAN_COUNT,
	.thermal_base = 6,
};
