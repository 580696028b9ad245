/* AS4630-54TE power supplies: CPLD status and EEPROM model and serial. */
#include "as4630.h"

#define PSU_ROW(i, desc) { .hdr = { .id = ACC_PSU_OID(i), .description = desc } }

static const vornp_psu_info_t pinfo[PSU_COUNT + 1] = {
	{ .hdr = { 0 } },
	PSU_ROW(1, "PSU-1"),
	PSU_ROW(2, "PSU-2"),
};

int vornp_psui_init(void)
{
	return VORNP_STATUS_OK;
}

int vornp_psui_info_get(vornp_oid_t id, vornp_psu_info_t *info)
{
	int pid = ACC_OID_INDEX(id);
	const char *dir;
	int value = 0;

	if (ACC_OID_TYPE(id) != ACC_OID_TYPE_PSU || pid < 1 || pid > PSU_COUNT)
		return VORNP_STATUS_E_INVALID;
	if (!info)
		return VORNP_STATUS_E_PARAM;
	*info = pinfo[pid];
	dir = pid == 1 ? ACC_I2C_DEVICES "10-0050/" : ACC_I2C_DEVICES "11-0051/";

	if (vornp_file_read_int(&value, "%s%s", dir, "psu_present") < 0) {
		ACC_ERROR("Unable to read PSU(%d) node(psu_present)\r\n", pid);
		return VORNP_STATUS_E_INTERNAL;
	}
	if (value != 1) {
		info->status &= ~ACC_PSU_PRESENT;
		return VORNP_STATUS_OK;
	}
	info->status |= ACC_PSU_PRESENT;

	if (vornp_file_read_int(&value, "%s%s", dir, "psu_power_good") < 0) {
		ACC_ERROR("Unable to read PSU(%d) node(psu_power_good)\r\n", pid);
		return VORNP_STATUS_E_INTERNAL;
	}
	if (value != 1) {
		info->status |= ACC_PSU_FAILED;
		return VORNP_STATUS_OK;
	}

	if (get_psu_type(pid, info->model, sizeof(info->model)) == PSU_TYPE_UNKNOWN) {
		info->status &= ~ACC_PSU_FAILED;
		info->status |= ACC_PSU_UNPOWERED;
		return VORNP_STATUS_OK;
	}
	info->caps |= ACC_PSU_CAPS_AC;
	get_psu_eeprom_str(pid, info->serial, sizeof(info->serial),
			   "psu_serial_number");
	return VORNP_STATUS_OK;
}
