/* Delta AG7648 system information and the periodic fan and LED steps. */
#include <stdio.h>
#include <string.h>

#include "platform_lib.h"

#define ONIE_DATA_SIZE 256
#define ONIE_BLOCK_SIZE 32
#define ONIE_TRIES 3

const char *vornp_sysi_platform_get(void)
{
	return "x86-64-delta-ag7648";
}

int vornp_sysi_platform_set(const char *platform)
{
	/* This is a substring match, so text around the name is accepted. AG7648_PLATFORM_NAME ends in
	   -r0, which is why the shorter string from vornp_sysi_platform_get() is refused here. */
	if (platform && strstr(platform, AG7648_PLATFORM_NAME)) {
		platform_id = 1;
		return 0;
	}
	AG7648_LOG_ERROR("No support for platform '%s'",
			 platform ? platform : "(null)");
	return VORNP_STATUS_E_UNSUPPORTED;
}

int vornp_sysi_platform_info_get(vornp_platform_info_t *pi)
{
	int version;

	if (!pi)
		return VORNP_STATUS_E_PARAM;
	version = i2c_devname_read_byte("SYSCPLD", SYS_VERSION_REG);
	/* The version is the low four bits, so 0x25 gives "5". A failed read gives "15", the same text
	   as a nibble of 0xf. The caller must free the string. */
	pi->cpld_versions = kro_fstrdup("%d", version < 0 ? 15 : version & 0xf);
	return 0;
}

int vornp_sysi_onie_data_get(uint8_t **data, int *size)
{
	uint8_t *buf;
	int block, tries, rv = -1;

	if (!data)
		return VORNP_STATUS_E_PARAM;
	buf = kro_zmalloc(ONIE_DATA_SIZE);
	/* Eight blocks of 32 bytes fill the buffer, block 3 landing at offset 96. A block that fails
	   three times ends the loop with rv negative, which the check below relies on. */
	for (block = 0; block < ONIE_DATA_SIZE / ONIE_BLOCK_SIZE; block++) {
		for (tries = 0; tries < ONIE_TRIES; tries++) {
			rv = i2c_devname_read_block("ID_EEPROM",
						    block * ONIE_BLOCK_SIZE,
						    buf + block * ONIE_BLOCK_SIZE,
						    ONIE_BLOCK_SIZE);
			if (rv >= 0)
				break;
		}
		if (rv < 0) {
			AG7648_LOG_ERROR("Unable to read the %d reg \r\n", block);
			break;
		}
	}
	/* A partly read image is no system EEPROM. */
	if (rv < 0) {
		kro_free(buf);
		*data = NULL;
		if (size)
			*size = 0;
		return VORNP_STATUS_E_INTERNAL;
	}
	*data = buf;
	if (size)
		*size = ONIE_DATA_SIZE;
	return 0;
}

void vornp_sysi_onie_data_free(uint8_t *data)
{
	kro_free(data);
}

int vornp_sysi_onie_info_get(vornp_onie_info_t *onie)
{
	if (onie) {
		/* The old name is released before it is replaced, so the field must not point at a
		   literal. */
		kro_free(onie->platform_name);
		onie->platform_name = kro_strdup(AG7648_PLATFORM_NAME);
	}
	return 0;
}

VORNP_BOARD_OIDS_GET(
	{ VORNP_OID_TYPE_THERMAL, NUM_THERMAL },
	{ VORNP_OID_TYPE_LED, NUM_LED },
	{ VORNP_OID_TYPE_FAN, NUM_CHASSIS_FAN },
	{ VORNP_OID_TYPE_PSU, NUM_PSU })

/* Fan target by the sum s and mean m of the three board sensors near the
 * switch; between the bands the fans keep their speed. */
static int fan_target(int s, int m)
{
	/* A sum of 74999 gives 7500, while 75000 has a mean of 25000, falls in a gap and gives 0. */
	if (s < 75000)
		return 7500;
	if (m >= 30000 && m < 40000)
		return 10000;
	if (m >= 45000 && m < 55000)
		return 13000;
	if (m >= 60000 && m < 75000)
		return 16000;
	if (s > 239999)
		return 19000;
	return 0;
}

int vornp_sysi_platform_manage_fans(void)
{
	vornp_thermal_info_t ti;
	int sum = 0, target, i, rv;

	for (i = 2; i <= 4; i++) {
		rv = vornp_thermali_info_get(VORNP_THERMAL_ID_CREATE(i), &ti);
		/* All three readings must succeed before any fan is touched. */
		if (rv != 0)
			return rv;
		sum += ti.mcelsius;
	}
	target = fan_target(sum, sum / 3);
	if (target == 0)
		return 0;
	for (i = 1; i <= NUM_CHASSIS_FAN; i++)
		vornp_fani_rpm_set(VORNP_FAN_ID_CREATE(i), target);
	return 0;
}

int vornp_sysi_platform_manage_leds(void)
{
	return ag7648_manage_leds();
}
