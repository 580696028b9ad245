/* Questone 2A system information and the periodic BMC cache refresh. */
#include <stdlib.h>

#include "platform_lib.h"

#define ONIE_EEPROM_PATH "/sys/bus/i2c/devices/i2c-1/1-0056/eeprom"

const char *vornp_sysi_platform_get(void)
{
	return "x86-64-cel-questone-2a-r0";
}

VORNP_BOARD_NO_OP(vornp_sysi_init, void)

int vornp_sysi_platform_info_get(vornp_platform_info_t *pi)
{
	char text[10];

	if (!pi)
		return VORNP_STATUS_E_PARAM;
	if (read_device_node_string(SYS_CPLD_DIR "version", text, sizeof(text),
				    0) < 0)
		return VORNP_STATUS_E_INTERNAL;
	pi->cpld_versions =
		kro_fstrdup("CPLD_B=0x%02x", (unsigned int)strtol(text, NULL, 0));
	return 0;
}

void vornp_sysi_platform_info_free(vornp_platform_info_t *pi)
{
	if (pi) {
		kro_free(pi->cpld_versions);
		pi->cpld_versions = NULL;
	}
}

int vornp_sysi_onie_data_get(uint8_t **data, int *size)
{
	return vornp_board_onie_read(ONIE_EEPROM_PATH, data, size, VORNP_STATUS_E_INTERNAL);
}

void vornp_sysi_onie_data_free(uint8_t *data)
{
	kro_free(data);
}

VORNP_BOARD_OIDS_GET(
	{ VORNP_OID_TYPE_PSU, NUM_PSU },
	{ VORNP_OID_TYPE_LED, NUM_LED },
	/* The supply sensors are reached as children of the supplies. */
	{ VORNP_OID_TYPE_THERMAL, NUM_LISTED_THERMAL },
	{ VORNP_OID_TYPE_FAN, NUM_CHASSIS_FAN })

/* The BMC runs the fans; the periodic steps only keep its data fresh. */
static int refresh_caches(void)
{
	if (is_cache_exist() < 1)
		create_cache();
	return 0;
}

int vornp_sysi_platform_manage_init(void)
{
	return refresh_caches();
}

int vornp_sysi_platform_manage_fans(void)
{
	return refresh_caches();
}

int vornp_sysi_platform_manage_leds(void)
{
	return refresh_caches();
}
