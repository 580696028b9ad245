/* AS4630-54TE power supplies: CPLD status and EEPROM model and serial. */
#include "as4630.h"

static int psu_status_read(int pid, const char *node, int *value)
{
	return vornp_file_read_int(value, "%s%s",
				   pid == 1 ? ACC_I2C_DEVICES "10-0050/" :
					      ACC_I2C_DEVICES "11-0051/",
				   node);
}

static int psu_model_get(int pid, vornp_psu_info_t *info, uint32_t *caps)
{
	*caps = ACC_PSU_CAPS_AC;
	return get_psu_type(pid, info->model, sizeof(info->model));
}

static void psu_serial_get(int pid, int type, vornp_psu_info_t *info)
{
	get_psu_eeprom_str(pid, info->serial, sizeof(info->serial),
			   "psu_serial_number");
}

/* The supplies give no readings here; records carry no children. */
const struct accton_psu_board accton_psus = {
	.status_read = psu_status_read,
	.log_status_failures = 1,
	.strict = 1,
	.model_get = psu_model_get,
	.serial_get = psu_serial_get,
};
