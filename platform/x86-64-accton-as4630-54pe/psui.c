/* AS4630-54PE power supplies: CPLD status, PMBus model and readings. */
#include "as4630.h"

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

static const struct psu_reading fsh082_readings[] = {
	READING("psu_v_out", ACC_PSU_CAPS_VOUT, mvout),
	READING("psu_v_in", ACC_PSU_CAPS_VIN, mvin),
	READING("psu_i_out", ACC_PSU_CAPS_IOUT, miout),
	READING("psu_i_in", ACC_PSU_CAPS_IIN, miin),
	READING("psu_p_out", ACC_PSU_CAPS_POUT, mpout),
	READING("psu_p_in", ACC_PSU_CAPS_PIN, mpin),
};

static const struct psu_reading output_readings[] = {
	READING("psu_v_out", ACC_PSU_CAPS_VOUT, mvout),
	READING("psu_i_out", ACC_PSU_CAPS_IOUT, miout),
	READING("psu_p_out", ACC_PSU_CAPS_POUT, mpout),
};

int vornp_psui_init(void)
{
	return VORNP_STATUS_OK;
}

int vornp_psui_info_get(vornp_oid_t id, vornp_psu_info_t *info)
{
	int pid = ACC_OID_INDEX(id);
	const struct psu_reading *r;
	int value = 0, type, n;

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
	if (type == PSU_TYPE_UNKNOWN) {
		info->status &= ~ACC_PSU_FAILED;
		info->status |= ACC_PSU_UNPOWERED;
		return VORNP_STATUS_OK;
	}
	info->caps |= ACC_PSU_CAPS_AC;
	if (info->status & ACC_PSU_FAILED)
		return VORNP_STATUS_OK;

	info->hdr.children[0] = ACC_FAN_OID(pid + CHASSIS_FAN_COUNT);
	info->hdr.children[1] = ACC_THERMAL_OID(pid + CHASSIS_THERMAL_COUNT);
	if (type == PSU_TYPE_FSH082) {
		r = fsh082_readings;
		n = ACC_ARRAY_SIZE(fsh082_readings);
	} else {
		r = output_readings;
		n = ACC_ARRAY_SIZE(output_readings);
	}
	for (int i = 0; i < n; i++) {
		if (psu_pmbus_info_get(pid, r[i].node, &value) != 0)
			continue;
		*(int *)((char *)info + r[i].offset) = value;
		info->caps |= r[i].caps;
	}
	psu_serial_number_get(pid, info->serial, sizeof(info->serial));
	return VORNP_STATUS_OK;
}

int vornp_psui_ioctl(vornp_oid_t id, va_list vargs)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}
