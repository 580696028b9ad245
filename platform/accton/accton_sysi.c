/* System information of an Accton board from its accton_sys table. */
#include "accton_common.h"

const char *vornp_sysi_platform_get(void)
{
	return accton_sys.platform_name;
}

int vornp_sysi_onie_data_get(uint8_t **data, int *size)
{
	return vornp_board_onie_read(accton_sys.idprom_path, data, size,
				     VORNP_STATUS_E_INTERNAL);
}

int vornp_sysi_oids_get(vornp_oid_t *table, int max)
{
	return accton_oids_fill(table, max, accton_sys.thermals, accton_sys.leds,
				accton_sys.psus, accton_sys.fans);
}

int vornp_sysi_platform_info_get(vornp_platform_info_t *pi)
{
	/* Room for 16 versions: an int takes up to 11 characters and a dot, and the first has no dot,
	   which leaves one byte for the terminator. */
	char text[16 * 12] = "";
	size_t used = 0;
	int v;

	if (!pi)
		return VORNP_STATUS_E_PARAM;
	for (int i = 0; i < accton_sys.cpld_count; i++) {
		/* A failed read returns before anything is allocated, so *pi is untouched and there is
		   nothing to free. */
		if (vornp_file_read_int(&v, ACC_I2C_DEVICES "%s/version",
					accton_sys.cplds[i]) < 0)
			return VORNP_STATUS_E_INTERNAL;
		/* snprintf returns the length it wanted to write, so used can pass the buffer size; the
		   test keeps the unsigned subtraction from wrapping. Versions 3 and 7 give "3.7". */
		if (used < sizeof(text))
			used += snprintf(text + used, sizeof(text) - used,
					 i ? ".%d" : "%d", v);
	}
	pi->cpld_versions = kro_strdup(text);
	return VORNP_STATUS_OK;
}

void vornp_sysi_platform_info_free(vornp_platform_info_t *pi)
{
	if (!pi)
		return;
	kro_free(pi->cpld_versions);
	/* Leaves no stale pointer in the caller's structure. */
	pi->cpld_versions = NULL;
}

/* Any fan not present-and-working forces the others to full duty. */
void accton_fan_check_step(int *forced_full)
{
	vornp_fan_info_t fan;

	for (int i = 1; i <= accton_fans.chassis_count; i++) {
		if (vornp_fani_info_get(ACC_FAN_OID(i), &fan) != 0) {
			ACC_ERROR("Unable to get fan(%d) status, try to set the other fans as full speed\r\n",
				  i);
		} else {
			*forced_full = 0;
			/* Masking both bits and comparing with one checks in a single step that the fan is
			   present and not failed. */
			if ((fan.status & (ACC_FAN_PRESENT | ACC_FAN_FAILED)) ==
			    ACC_FAN_PRESENT)
				continue;
			ACC_ERROR("Fan(%d) is not working, set the other fans as full speed\r\n",
				  i);
		}
		/* The duty is set through fan 1 whichever fan was at fault, and the scan ends at the first
		   such fan. With all fans good, *forced_full ends as 0. */
		vornp_fani_percentage_set(ACC_FAN_OID(1), ACC_FAN_DUTY_MAX);
		*forced_full = 1;
		return;
	}
}
