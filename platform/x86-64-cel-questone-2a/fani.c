/* Questone 2A fans, reported from the BMC data. */
#include "platform_lib.h"

/* Reports a fan by starting from its static row and adding model, serial and speed from the BMC
   cache code. Fans 1 to 4 are chassis fans and 5 and 6 belong to the PSUs; this numbering is
   shared with the sensor names in bmc_cache.c, so both must change together. */
#define FAN_ROW(i, desc, parent_)                                              \
	[i] = { .hdr = { .id = VORNP_FAN_ID_CREATE(i),                         \
			 .description = desc,                                  \
			 .parent = parent_ },                                  \
		.status = 0,                                                   \
		.caps = 0x33,                                                  \
		.mode = 0 }

vornp_fan_info_t f_info[NUM_FAN + 1] = {
	[0] = { .hdr = { .id = 0 } },
	FAN_ROW(1, "Chassis Fan 1", 0),
	FAN_ROW(2, "Chassis Fan 2", 0),
	FAN_ROW(3, "Chassis Fan 3", 0),
	FAN_ROW(4, "Chassis Fan 4", 0),
	FAN_ROW(5, "PSU Fan 1", VORNP_PSU_ID_CREATE(1)),
	FAN_ROW(6, "PSU Fan 2", VORNP_PSU_ID_CREATE(2)),
};

VORNP_BOARD_NO_OP(vornp_fani_init, void)

int vornp_fani_info_get(vornp_oid_t id, vornp_fan_info_t *info)
{
	int fan = vornp_board_fan_row(id, f_info, NUM_FAN, info);
	int airflow = AIRFLOW_UNKNOWN;

	if (fan < 0)
		return fan;

	/* PSU fans show the model and serial of their PSU: fan 5 maps to PSU 1. Their airflow stays
	   unknown, so no direction flag is set. */
	if (fan <= NUM_CHASSIS_FAN)
		get_fan_info(fan, info->model, info->serial, &airflow);
	else
		get_psu_model_sn(fan - NUM_CHASSIS_FAN, info->model,
				 info->serial);

	/* The BMC shows no speed: the fan is not reported present. */
	if (get_fan_speed(fan, &info->percentage, &info->rpm) != 0)
		return 2;
	info->status |= VORNP_FAN_STATUS_PRESENT;
	if (airflow == AIRFLOW_B2F)
		info->status |= VORNP_FAN_STATUS_B2F;
	else if (airflow == AIRFLOW_F2B)
		info->status |= VORNP_FAN_STATUS_F2B;
	return 0;
}
