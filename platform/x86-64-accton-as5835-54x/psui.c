/* AS5835-54X power supplies: CPLD status, EEPROM model and PMBus readings. */
#include "platform_lib.h"

/* Provides the callbacks through which the shared power-supply code reaches this board. Status
   integers and the model come from the EEPROM directories, while readings go through the PMBus
   getter in platform_lib.c. A failed status read is printed and leaves the value at 0. */
static int psu_status_read(int pid, const char *node, int *value)
{
	*value = 0;
	if (vornp_file_read_int(value, "%s%s",
				pid == 1 ? ACC_I2C_DEVICES "11-0050/" :
					   ACC_I2C_DEVICES "12-0053/",
				node) < 0) {
		*value = 0;
		printf("Unable to read PSU(%d) node(%s)\r\n", pid, node);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}

static int psu_model_get(int pid, vornp_psu_info_t *info, uint32_t *caps)
{
	*caps = ACC_PSU_CAPS_AC;
	return get_psu_type(pid, info->model);
}

/* The type makes no difference here: each supply gets the output readings. */
static const struct accton_psu_reading *psu_readings(int type, int *n)
{
	*n = ACC_ARRAY_SIZE(accton_psu_output_readings);
	return accton_psu_output_readings;
}

static void psu_serial_get(int pid, int type, vornp_psu_info_t *info)
{
	/* The status is dropped; on failure info->serial keeps what it held. */
	get_psu_serial_number(pid, info->serial);
}

const struct accton_psu_board accton_psus = {
	.status_read = psu_status_read,
	.model_get = psu_model_get,
	.readings = psu_readings,
	.pmbus_get = psu_ym1401_pmbus_info_get,
	.serial_get = psu_serial_get,
	.fan_base = CHASSIS_FAN_COUNT,
	.thermal_base = CHASSIS_THERMAL_COUNT,
};
