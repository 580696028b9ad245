/* Delta AG5648 system information and the periodic fan and LED steps. */
#include <stdio.h>
#include <string.h>

#include "platform_lib.h"


const char *vornp_sysi_platform_get(void)
{
	return "x86-64-delta-ag5648-r0";
}

VORNP_BOARD_NO_OP(vornp_sysi_init, void)

int vornp_sysi_onie_data_get(uint8_t **data, int *size)
{
	return vornp_board_onie_read(ONIE_EEPROM_PATH, data, size, VORNP_STATUS_E_UNSUPPORTED);
}

void vornp_sysi_onie_data_free(uint8_t *data)
{
	kro_free(data);
}

/* Top-level objects in the order the core library lists them. */
VORNP_BOARD_OIDS_GET(
	{ VORNP_OID_TYPE_THERMAL, NUM_THERMAL },
	{ VORNP_OID_TYPE_LED, NUM_LED },
	{ VORNP_OID_TYPE_FAN, NUM_CHASSIS_FAN },
	{ VORNP_OID_TYPE_PSU, NUM_PSU })

int vornp_sysi_platform_info_get(vornp_platform_info_t *pi)
{
	if (!pi)
		return VORNP_STATUS_E_PARAM;
	pi->cpld_versions = kro_fstrdup(
		"SYSTEM-CPLD = %d, MASTER-CPLD = %d, SLAVE-CPLD = %d",
		dni_lock_cpld_read_attribute(SYSTEM_CPLD,
					     SYSTEM_CPLD_VERSION_REG),
		dni_lock_cpld_read_attribute(MASTER_CPLD,
					     MASTER_CPLD_VERSION_REG),
		dni_lock_cpld_read_attribute(SLAVE_CPLD,
					     SLAVE_CPLD_VERSION_REG));
	return 0;
}

void vornp_sysi_platform_info_free(vornp_platform_info_t *pi)
{
	if (pi) {
		kro_free(pi->cpld_versions);
		pi->cpld_versions = NULL;
	}
}

static void set_all_fans(int front_rpm, int rear_rpm, int psu_percent)
{
	int fan;

	for (fan = 1; fan <= NUM_FAN_TRAY; fan++)
		vornp_fani_rpm_set(VORNP_FAN_ID_CREATE(fan), front_rpm);
	for (fan = NUM_FAN_TRAY + 1; fan <= NUM_CHASSIS_FAN; fan++)
		vornp_fani_rpm_set(VORNP_FAN_ID_CREATE(fan), rear_rpm);
	for (fan = NUM_CHASSIS_FAN + 1; fan <= NUM_FAN; fan++)
		vornp_fani_percentage_set(VORNP_FAN_ID_CREATE(fan), psu_percent);
}

int vornp_sysi_platform_manage_fans(void)
{
	vornp_thermal_info_t ti;
	int hottest = 0, percentage, i;

	for (i = 1; i <= NUM_THERMAL; i++) {
		if (vornp_thermali_info_get(VORNP_THERMAL_ID_CREATE(i), &ti) != 0) {
			/* Without the CPU temperature nothing is known: run
			 * at full speed. A board or supply sensor that
			 * cannot be read leaves the decision to the others. */
			if (i == 1) {
				set_all_fans(100 * 230, 100 * 205, 100);
				AG5648_LOG_ERROR("Unable to read thermal status");
				return VORNP_STATUS_E_INTERNAL;
			}
			continue;
		}
		if (ti.mcelsius > hottest)
			hottest = ti.mcelsius;
	}
	decide_percentage(&percentage, hottest / 1000);
	set_all_fans(percentage * 230, percentage * 205, percentage);
	return 0;
}

int vornp_sysi_platform_manage_leds(void)
{
	return ag5648_manage_leds();
}
