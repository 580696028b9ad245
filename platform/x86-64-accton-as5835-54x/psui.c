/* AS5835-54X power supplies: CPLD status, EEPROM model and PMBus readings. */
#include "platform_lib.h"

#define PSU_ROW(i, desc) { .hdr = { .id = ACC_PSU_OID(i), .description = desc } }

static const vornp_psu_info_t pinfo[PSU_COUNT + 1] = {
	{ .hdr = { 0 } },
	PSU_ROW(1, "PSU-1"),
	PSU_ROW(2, "PSU-2"),
};

struct psu_reading {
	const char *node;
	uint32_t caps;
	size_t offset;
};

#define READING(node, caps, field) { node, caps, offsetof(vornp_psu_info_t, field) }

static const struct psu_reading readings[] = {
	READING("psu_v_out", ACC_PSU_CAPS_VOUT, mvout),
	READING("psu_i_out", ACC_PSU_CAPS_IOUT, miout),
	READING("psu_p_out", ACC_PSU_CAPS_POUT, mpout),
};

int vornp_psui_init(void)
{
	return VORNP_STATUS_OK;
}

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

int vornp_psui_info_get(vornp_oid_t id, vornp_psu_info_t *info)
{
	int pid = ACC_OID_INDEX(id);
	int value = 0;

	if (ACC_OID_TYPE(id) != ACC_OID_TYPE_PSU || pid < 1 || pid > PSU_COUNT)
		return VORNP_STATUS_E_INVALID;
	if (!info)
		return VORNP_STATUS_E_PARAM;
	*info = pinfo[pid];

	psu_status_read(pid, "psu_present", &value);
	if (value != 1) {
		info->status &= ~ACC_PSU_PRESENT;
		return VORNP_STATUS_OK;
	}
	info->status |= ACC_PSU_PRESENT;

	psu_status_read(pid, "psu_power_good", &value);
	if (value != 1)
		info->status |= ACC_PSU_FAILED;

	if (get_psu_type(pid, info->model) == PSU_TYPE_UNKNOWN) {
		info->status &= ~ACC_PSU_FAILED;
		info->status |= ACC_PSU_UNPOWERED;
		return VORNP_STATUS_OK;
	}
	info->caps |= ACC_PSU_CAPS_AC;
	if (info->status & ACC_PSU_FAILED)
		return VORNP_STATUS_OK;

	info->hdr.children[0] = ACC_FAN_OID(pid + CHASSIS_FAN_COUNT);
	info->hdr.children[1] = ACC_THERMAL_OID(pid + CHASSIS_THERMAL_COUNT);
	for (int i = 0; i < ACC_ARRAY_SIZE(readings); i++) {
		if (psu_ym1401_pmbus_info_get(pid, readings[i].node, &value) != 0)
			continue;
		*(int *)((char *)info + readings[i].offset) = value;
		info->caps |= readings[i].caps;
	}
	get_psu_serial_number(pid, info->serial);
	return VORNP_STATUS_OK;
}

int vornp_psui_ioctl(vornp_oid_t id, va_list vargs)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}
