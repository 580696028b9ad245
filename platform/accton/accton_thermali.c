/* Thermal sensors of an Accton board from its accton_thermals table. */
#include "accton_common.h"

VORNP_BOARD_NO_OP(vornp_thermali_init, void)

int vornp_thermali_info_get(vornp_oid_t id, vornp_thermal_info_t *info)
{
	const struct accton_thermal_board *b = &accton_thermals;
	int tid = vornp_board_thermal_row(id, b->rows, b->count, info);
	int rc;

	if (tid < 0)
		return tid;
	/* Sensor 1 takes the highest value among the CPU core files instead of one sensor path. */
	if (tid == 1)
		return vornp_file_read_int_max(&info->mcelsius,
					       (char **)b->cpu_core_files);
	rc = vornp_file_read_int(&info->mcelsius, "%s", b->sensor_paths[tid]);
	/* With log_failures set, a failure is logged and becomes the internal error; otherwise the
	   status of the read is returned unchanged. */
	if (rc < 0 && b->log_failures) {
		ACC_ERROR("Unable to read status from file (%s)\r\n",
			  b->sensor_paths[tid]);
		return VORNP_STATUS_E_INTERNAL;
	}
	return rc;
}
