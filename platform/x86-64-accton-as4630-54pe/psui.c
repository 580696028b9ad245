/* AS4630-54PE power supplies: CPLD status, PMBus model and readings. */
#include "as4630.h"

/* Fills in the model name and returns the type on which the choice of readings depends. */
static int psu_model_get(int pid, vornp_psu_info_t *info, uint32_t *caps)
{
	*caps = ACC_PSU_CAPS_AC;
	return get_psu_type(pid, info->model, sizeof(info->model));
}

/* The FSH082 supplies report their inputs too. */
static const struct accton_psu_reading *psu_readings(int type, int *n)
{
	if (type == PSU_TYPE_FSH082) {
		*n = ACC_ARRAY_SIZE(accton_psu_all_readings);
		return accton_psu_all_readings;
	}
	*n = ACC_ARRAY_SIZE(accton_psu_output_readings);
	return accton_psu_output_readings;
}

/* The status is dropped: on failure info->serial keeps what it held, and the record is still
   usable. */
static void psu_serial_get(int pid, int type, vornp_psu_info_t *info)
{
	psu_serial_number_get(pid, info->serial, sizeof(info->serial));
}

/* The bases give the ids of a supply's children: PSU 1 has fan 3 + 1 = 4 and thermal 4 + 1 = 5,
   which must match the rows in fani.c and thermali.c. */
const struct accton_psu_board accton_psus = {
	.status_read = psu_status_info_get,
	.log_status_failures = 1,
	.model_get = psu_model_get,
	.readings = psu_readings,
	.pmbus_get = psu_pmbus_info_get,
	.serial_get = psu_serial_get,
	.fan_base = CHASSIS_FAN_COUNT,
	.thermal_base = CHASSIS_THERMAL_COUNT,
};
