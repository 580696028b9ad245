/* Questone 2A temperatures, reported from the BMC sensor list. */
#include "platform_lib.h"

#define THERMAL_ROW(i, desc, parent_id)                                       \
	[i] = VORNP_BOARD_THERMAL_ROW_T(i, desc, parent_id, VORNP_BOARD_THRESHOLDS_DEFAULT)

/* Each row reads the sensor-list line its description names. */
static const vornp_thermal_info_t tinfo[NUM_THERMAL + 1] = {
	[0] = { .hdr = { .id = 0 } },
	THERMAL_ROW(1, "Base_Temp_U5", 0),
	THERMAL_ROW(2, "Base_Temp_U7", 0),
	THERMAL_ROW(3, "CPU_Temp", 0),
	THERMAL_ROW(4, "Switch_Temp_U31", 0),
	THERMAL_ROW(5, "Switch_Temp_U30", 0),
	THERMAL_ROW(6, "Switch_Temp_U28", 0),
	THERMAL_ROW(7, "Switch_U21_Temp", 0),
	THERMAL_ROW(8, "Switch_U33_Temp", 0),
	THERMAL_ROW(9, "Switch_Temp_U29", 0),
	THERMAL_ROW(10, "PSUL_Temp1", VORNP_PSU_ID_CREATE(1)),
	THERMAL_ROW(11, "PSUL_Temp2", VORNP_PSU_ID_CREATE(1)),
	THERMAL_ROW(12, "PSUR_Temp1", VORNP_PSU_ID_CREATE(2)),
	THERMAL_ROW(13, "PSUR_Temp2", VORNP_PSU_ID_CREATE(2)),
};

VORNP_BOARD_NO_OP(vornp_thermali_init, void)

int vornp_thermali_info_get(vornp_oid_t id, vornp_thermal_info_t *info)
{
	int index = vornp_board_thermal_row(id, tinfo, NUM_THERMAL, info);
	int reading, t1, t2, t3;

	if (index < 0)
		return index;

	/* A sensor the BMC does not report has no temperature, not 0. */
	if (qs2a_sensor_reading(info->hdr.description, &reading, &t1, &t2,
				&t3) != 0)
		return VORNP_STATUS_E_INTERNAL;
	info->mcelsius = reading;
	/* Thresholds the BMC leaves out keep the board's own. */
	if (t1)
		info->threshold_1 = t1;
	if (t2)
		info->threshold_2 = t2;
	if (t3)
		info->threshold_3 = t3;
	info->status = VORNP_THERMAL_STATUS_PRESENT;
	return 0;
}
