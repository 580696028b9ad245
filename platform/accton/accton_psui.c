/* Power supplies of an Accton board from its accton_psus table. */
#include "accton_common.h"

#define PSU_ROW(i, desc) { .hdr = { .id = ACC_PSU_OID(i), .description = desc } }

/* Row 0 is a blank placeholder that lets the supply number serve as the index. The row lookup
   therefore gets the array size less one, here 2, as its highest valid number. */
static const vornp_psu_info_t pinfo[] = {
	{ .hdr = { 0 } },
	PSU_ROW(1, "PSU-1"),
	PSU_ROW(2, "PSU-2"),
};

/* The output readings every supply gives, and the output and input ones. */
const struct accton_psu_reading accton_psu_output_readings[3] = {
	ACC_PSU_READING("psu_v_out", ACC_PSU_CAPS_VOUT, mvout),
	ACC_PSU_READING("psu_i_out", ACC_PSU_CAPS_IOUT, miout),
	ACC_PSU_READING("psu_p_out", ACC_PSU_CAPS_POUT, mpout),
};

const struct accton_psu_reading accton_psu_all_readings[6] = {
	ACC_PSU_READING("psu_v_out", ACC_PSU_CAPS_VOUT, mvout),
	ACC_PSU_READING("psu_v_in", ACC_PSU_CAPS_VIN, mvin),
	ACC_PSU_READING("psu_i_out", ACC_PSU_CAPS_IOUT, miout),
	ACC_PSU_READING("psu_i_in", ACC_PSU_CAPS_IIN, miin),
	ACC_PSU_READING("psu_p_out", ACC_PSU_CAPS_POUT, mpout),
	ACC_PSU_READING("psu_p_in", ACC_PSU_CAPS_PIN, mpin),
};

VORNP_BOARD_NO_OP(vornp_psui_init, void)

/* Reads a status attribute; a status, the value 0 after a failed read. */
static int status_read(int pid, const char *node, int *value)
{
	const struct accton_psu_board *b = &accton_psus;

	if (b->status_read(pid, node, value) >= 0)
		return VORNP_STATUS_OK;
	*value = 0;
	if (b->log_status_failures)
		ACC_ERROR("Unable to read PSU(%d) node(%s)\r\n", pid, node);
	return VORNP_STATUS_E_INTERNAL;
}

/* Runs for a supply that is present, not failed and of a known type. Each table entry names an
   attribute and the offset of the int field in *info that receives it. */
static void powered_psu_info(int pid, int type, vornp_psu_info_t *info)
{
	const struct accton_psu_board *b = &accton_psus;
	const struct accton_psu_reading *r;
	int n = 0, value;

	/* The supply's own fan and sensor are numbered from a board base: with fan_base 4, supply 2
	   has fan 6. */
	info->hdr.children[0] = ACC_FAN_OID(pid + b->fan_base);
	info->hdr.children[1] = ACC_THERMAL_OID(pid + b->thermal_base);
	r = b->readings(type, &n);
	for (int i = 0; i < n; i++) {
		/* A failed reading is skipped without an error; its field keeps the row's value and its
		   capability bit is not added here. */
		if (b->pmbus_get(pid, r[i].node, &value) != 0)
			continue;
		*(int *)((char *)info + r[i].offset) = value;
		info->caps |= r[i].caps;
	}
}

int vornp_psui_info_get(vornp_oid_t id, vornp_psu_info_t *info)
{
	const struct accton_psu_board *b = &accton_psus;
	int pid = vornp_board_psu_row(id, pinfo, ACC_ARRAY_SIZE(pinfo) - 1, info);
	uint32_t caps = 0;
	int value = 0, type;

	if (pid < 0)
		return pid;

	/* On a board that is not strict a failed read goes on with value 0, so the supply is reported
	   as absent and the call succeeds. */
	if (status_read(pid, "psu_present", &value) < 0 && b->strict)
		return VORNP_STATUS_E_INTERNAL;
	if (value != 1) {
		info->status &= ~ACC_PSU_PRESENT;
		return VORNP_STATUS_OK;
	}
	info->status |= ACC_PSU_PRESENT;

	if (status_read(pid, "psu_power_good", &value) < 0 && b->strict)
		return VORNP_STATUS_E_INTERNAL;
	/* A strict board stops here with the failed bit set. Other boards still ask for the model,
	   because the answer can turn "failed" into "unpowered" below. */
	if (value != 1) {
		info->status |= ACC_PSU_FAILED;
		if (b->strict)
			return VORNP_STATUS_OK;
	}

	type = b->model_get(pid, info, &caps);
	/* Type 0 means no model was identified; the failed bit is withdrawn so that the two states are
	   not reported together. */
	if (type == 0) {
		info->status &= ~ACC_PSU_FAILED;
		info->status |= ACC_PSU_UNPOWERED;
		return VORNP_STATUS_OK;
	}
	info->caps |= caps;
	/* A failed supply keeps its model data and capabilities but gets no readings and no serial
	   number. */
	if (info->status & ACC_PSU_FAILED)
		return VORNP_STATUS_OK;
	if (b->readings)
		powered_psu_info(pid, type, info);
	b->serial_get(pid, type, info);
	return VORNP_STATUS_OK;
}
