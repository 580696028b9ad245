/* Questone 2A system information and the periodic BMC cache refresh. */
#include <stdlib.h>

#include "platform_lib.h"

#define ONIE_EEPROM_PATH "/sys/bus/i2c/devices/i2c-1/1-0056/eeprom"
#define ONIE_DATA_SIZE 256

const char *vornp_sysi_platform_get(void)
{
	return "x86-64-cel-questone-2a-r0";
}

int vornp_sysi_init(void)
{
	return 0;
}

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
	uint8_t *buf;
	int count = 0;

	if (!data || !size)
		return VORNP_STATUS_E_PARAM;
	buf = kro_zmalloc(ONIE_DATA_SIZE);
	if (vornp_file_read(buf, ONIE_DATA_SIZE, &count, "%s",
			    ONIE_EEPROM_PATH) < 0 ||
	    count != ONIE_DATA_SIZE) {
		kro_free(buf);
		*data = NULL;
		*size = 0;
		return VORNP_STATUS_E_INTERNAL;
	}
	*data = buf;
	*size = count;
	return 0;
}

void vornp_sysi_onie_data_free(uint8_t *data)
{
	kro_free(data);
}

int vornp_sysi_oids_get(vornp_oid_t *table, int max)
{
	vornp_oid_t *out = table;
	int i;

	if (!table)
		return VORNP_STATUS_E_PARAM;
	memset(table, 0, sizeof(*table) * (max > 0 ? max : 0));
#define PUT(oid)                                                               \
	do {                                                                   \
		if (out - table < max)                                         \
			*out++ = (oid);                                        \
	} while (0)
	for (i = 1; i <= NUM_PSU; i++)
		PUT(VORNP_PSU_ID_CREATE(i));
	for (i = 1; i <= NUM_LED; i++)
		PUT(VORNP_LED_ID_CREATE(i));
	/* The supply sensors are reached as children of the supplies. */
	for (i = 1; i <= NUM_LISTED_THERMAL; i++)
		PUT(VORNP_THERMAL_ID_CREATE(i));
	for (i = 1; i <= NUM_CHASSIS_FAN; i++)
		PUT(VORNP_FAN_ID_CREATE(i));
#undef PUT
	return 0;
}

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
