/* AS4630-54PE power supplies: CPLD status, PMBus model and readings. */
#include "as4630.h"

static const struct accton_psu_reading fsh082_readings[] = {
	ACC_PSU_READING("psu_v_out", ACC_PSU_CAPS_VOUT, mvout),
	ACC_PSU_READING("psu_v_in", ACC_PSU_CAPS_VIN, mvin),
	ACC_PSU_READING("psu_i_out", ACC_PSU_CAPS_IOUT, miout),
	ACC_PSU_READING("psu_i_in", ACC_PSU_CAPS_IIN, miin),
	ACC_PSU_READING("psu_p_out", ACC_PSU_CAPS_POUT, mpout),
	ACC_PSU_READING("psu_p_in", ACC_PSU_CAPS_PIN, mpin),
};

static const struct accton_psu_reading output_readings[] = {
	ACC_PSU_READING("psu_v_out", ACC_PSU_CAPS_VOUT, mvout),
	ACC_PSU_READING("psu_i_out", ACC_PSU_CAPS_IOUT, miout),
	ACC_PSU_READING("psu_p_out", ACC_PSU_CAPS_POUT, mpout),
};

static int psu_model_get(int pid, vornp_psu_info_t *info, uint32_t *caps)
{
	*caps = ACC_PSU_CAPS_AC;
	return get_psu_type(pid, info->model, sizeof(info->model));
}

static const struct accton_psu_reading *psu_readings(int type, int *n)
{
	if (type == PSU_TYPE_FSH082) {
		*n = ACC_ARRAY_SIZE(fsh082_readings);
		return fsh082_readings;
	}
	*n = ACC_ARRAY_SIZE(output_readings);
	return output_readings;
}

static void psu_serial_get(int pid, int type, vornp_psu_info_t *info)
{
	psu_serial_number_get(pid, info->serial, sizeof(info->serial));
}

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
