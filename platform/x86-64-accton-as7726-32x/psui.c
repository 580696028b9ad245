/* AS7726-32X power supplies: CPLD status, EEPROM model and PMBus readings. */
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

static const struct psu_reading ym_readings[] = {
	READING("psu_v_out", ACC_PSU_CAPS_VOUT, mvout),
	READING("psu_i_out", ACC_PSU_CAPS_IOUT, miout),
	READING("psu_p_out", ACC_PSU_CAPS_POUT, mpout),
};

static const struct psu_reading acbel_readings[] = {
	READING("psu_v_out", ACC_PSU_CAPS_VOUT, mvout),
	READING("psu_v_in", ACC_PSU_CAPS_VIN, mvin),
	READING("psu_i_out", ACC_PSU_CAPS_IOUT, miout),
	READING("psu_i_in", ACC_PSU_CAPS_IIN, miin),
	READING("psu_p_out", ACC_PSU_CAPS_POUT, mpout),
	READING("psu_p_in", ACC_PSU_CAPS_PIN, mpin),
};

static void psu_read_values(int pid, vornp_psu_info_t *info,
			    const struct psu_reading *r, int n)
{
	int value;

	for (int i = 0; i < n; i++) {
		if (psu_pmbus_info_get(pid, r[i].node, &value) != 0)
			continue;
		*(int *)((char *)info + r[i].offset) = value;
		info->caps |= r[i].caps;
	}
}

static void psu_set_children(int pid, vornp_psu_info_t *info)
{
	info->hdr.children[0] = ACC_FAN_OID(pid + CHASSIS_FAN_COUNT);
	info->hdr.children[1] = ACC_THERMAL_OID(pid + 6);
}

int vornp_psui_init(void)
{
	return VORNP_STATUS_OK;
}

int vornp_psui_info_get(vornp_oid_t id, vornp_psu_info_t *info)
{
	int pid = ACC_OID_INDEX(id);
	int value = 0, type;

	if (ACC_OID_TYPE(id) != ACC_OID_TYPE_PSU || pid < 1 || pid > PSU_COUNT)
		return VORNP_STATUS_E_INVALID;
	if (!info)
		return VORNP_STATUS_E_PARAM;
	*info = pinfo[pid];

	if (psu_status_info_get(pid, "psu_present", &value) != 0) {
		ACC_ERROR("Unable to read PSU(%d) node(psu_present)\r\n", pid);
		value = 0;
	}
	if (value != 1) {
		info->status &= ~ACC_PSU_PRESENT;
		return VORNP_STATUS_OK;
	}
	info->status |= ACC_PSU_PRESENT;

	if (psu_status_info_get(pid, "psu_power_good", &value) != 0)
		ACC_ERROR("Unable to read PSU(%d) node(psu_power_good)\r\n", pid);
	if (value != 1)
		info->status |= ACC_PSU_FAILED;

	type = get_psu_type(pid, info->model, sizeof(info->model));
	switch (type) {
	case PSU_TYPE_AC_YM2651Y_F2B:
	case PSU_TYPE_AC_YM2651Y_B2F:
	case PSU_TYPE_DC_YM2651V_F2B:
	case PSU_TYPE_DC_YM2651V_B2F:
		info->caps |= (type == PSU_TYPE_DC_YM2651V_F2B ||
				       type == PSU_TYPE_DC_YM2651V_B2F) ?
					      ACC_PSU_CAPS_DC :
					      ACC_PSU_CAPS_AC;
		if (info->status & ACC_PSU_FAILED)
			return VORNP_STATUS_OK;
		psu_set_children(pid, info);
		psu_read_values(pid, info, ym_readings,
				ACC_ARRAY_SIZE(ym_readings));
		psu_pmbus_serial_number_get(pid, info->serial,
					    sizeof(info->serial));
		return VORNP_STATUS_OK;
	case PSU_TYPE_AC_FSF_F2B:
	case PSU_TYPE_AC_FSF_B2F:
		info->caps |= ACC_PSU_CAPS_AC;
		if (info->status & ACC_PSU_FAILED)
			return VORNP_STATUS_OK;
		psu_set_children(pid, info);
		psu_read_values(pid, info, acbel_readings,
				ACC_ARRAY_SIZE(acbel_readings));
		psu_acbel_serial_number_get(pid, info->serial);
		return VORNP_STATUS_OK;
	default:
		info->status &= ~ACC_PSU_FAILED;
		info->status |= ACC_PSU_UNPOWERED;
		return VORNP_STATUS_OK;
	}
}

int vornp_psui_ioctl(vornp_oid_t id, va_list vargs)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}
