/* Questone 2A power supplies: presence from the baseboard CPLD, the rest
 * from the BMC data. */
#include "platform_lib.h"

static const vornp_psu_info_t pinfo[NUM_PSU + 1] = {
	[0] = { .hdr = { .id = 0 } },
	[1] = { .hdr = { .id = VORNP_PSU_ID_CREATE(1), .description = "PSU-Left" },
		.caps = 0x1f9 },
	[2] = { .hdr = { .id = VORNP_PSU_ID_CREATE(2),
			 .description = "PSU-Right" },
		.caps = 0x1f9 },
};

static const struct {
	int absent_bit;
	int power_bit;
	vornp_oid_t children[3];
} psu_map[NUM_PSU + 1] = {
	[1] = { PSU1_ABSENT_BIT, PSU1_POWER_BIT,
		{ VORNP_THERMAL_ID_CREATE(10), VORNP_THERMAL_ID_CREATE(11),
		  VORNP_FAN_ID_CREATE(5) } },
	[2] = { PSU2_ABSENT_BIT, PSU2_POWER_BIT,
		{ VORNP_THERMAL_ID_CREATE(12), VORNP_THERMAL_ID_CREATE(13),
		  VORNP_FAN_ID_CREATE(6) } },
};

VORNP_BOARD_NO_OP(vornp_psui_init, void)

int vornp_psui_info_get(vornp_oid_t id, vornp_psu_info_t *info)
{
	int psu = vornp_board_psu_row(id, pinfo, NUM_PSU, info);
	int i;

	if (psu < 0)
		return psu;

	/* The status register is read once; a failed read is not kept, or
	 * both supplies would show absent until the process restarts. */
	if (psu_status == 0) {
		int reg = get_psu_status(psu);

		if (reg < 0)
			return VORNP_STATUS_E_INTERNAL;
		psu_status = (uint8_t)reg;
	}
	if (psu_status & (1 << psu_map[psu].absent_bit)) {
		info->status = VORNP_PSU_STATUS_FAILED;
		return 0;
	}
	info->status |= VORNP_PSU_STATUS_PRESENT;
	if (!(psu_status & (1 << psu_map[psu].power_bit)))
		info->status |= VORNP_PSU_STATUS_UNPLUGGED;

	get_psu_model_sn(psu, info->model, info->serial);
	get_psu_info(psu, &info->mvin, &info->mvout, &info->mpin, &info->mpout,
		     &info->miin, &info->miout);
	if (info->mvin == 0 && info->mpin == 0 && info->miin == 0)
		info->status |= VORNP_PSU_STATUS_UNPLUGGED;
	for (i = 0; i < 3; i++)
		info->hdr.children[i] = psu_map[psu].children[i];
	return 0;
}
