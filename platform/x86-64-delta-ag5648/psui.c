/* Delta AG5648 power supplies: presence through the supply's EEPROM,
 * readings through its PMBus device. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "platform_lib.h"

/* Supply numbers start at 1; slot 0 is a filler. */
static const vornp_psu_info_t pinfo[NUM_PSU + 1] = {
	[0] = { .hdr = { .id = 0 } },
	[1] = { .hdr = { .id = VORNP_PSU_ID_CREATE(1), .description = "PSU-1" } },
	[2] = { .hdr = { .id = VORNP_PSU_ID_CREATE(2), .description = "PSU-2" } },
};

struct psu_reading {
	/* File name below the supply's PMBus directory. */
	const char *attr;
	/* Bit added to caps once the reading has been stored. */
	unsigned int capability;
	/* Place of the target member in vornp_psu_info_t. The value is stored as an int32_t, so the
	   member must be a 32-bit integer. */
	size_t offset;
};

/* In the order the readings are taken. */
static const struct psu_reading readings[] = {
	{ "psu_v_out", 0x10, offsetof(vornp_psu_info_t, mvout) },
	{ "psu_v_in", 0x08, offsetof(vornp_psu_info_t, mvin) },
	{ "psu_i_out", 0x40, offsetof(vornp_psu_info_t, miout) },
	{ "psu_i_in", 0x20, offsetof(vornp_psu_info_t, miin) },
	{ "psu_p_out", 0x100, offsetof(vornp_psu_info_t, mpout) },
	{ "psu_p_in", 0x80, offsetof(vornp_psu_info_t, mpin) },
};

VORNP_BOARD_NO_OP(vornp_psui_init, void)

static void read_text_attr(int psu, const char *attr, char *out)
{
	char path[128];

	/* The supply reports ten significant characters. */
	snprintf(path, sizeof(path), "%s/%s", psu == 1 ? PSU1_PMBUS : PSU2_PMBUS,
		 attr);
	/* Eleven is those ten characters and the terminator. */
	dni_i2c_read_attribute_string(path, out, 11, 0);
}

int vornp_psui_info_get(vornp_oid_t id, vornp_psu_info_t *info)
{
	int psu = vornp_board_psu_row(id, pinfo, NUM_PSU, info);
	int vin = -1;
	size_t i;

	if (psu < 0)
		return psu;

	/* An empty bay is a valid answer, not an error, and nothing is read from PMBus for it. */
	if (ag5648_psu_eeprom_probe(psu) < 0)
		return 0; /* not present */
	info->status |= 0x1;

	dni_psu_pmbus_info_get(psu, "psu_v_in", &vin);
	/* Only a reading of exactly 0 means no input. An unreadable voltage arrives as -1 and goes on
	   to the full report. */
	if (vin == 0) {
		info->status |= 0x4; /* plugged in, no input power */
		return 0;
	}

	info->caps |= 0x1;
	/* Supplies 1 and 2 own fans 9 and 10, the rows that follow the chassis fans. */
	info->hdr.children[0] = VORNP_FAN_ID_CREATE(psu + NUM_CHASSIS_FAN);
	/* Gives thermals 8 and 9, the last two of NUM_THERMAL. */
	info->hdr.children[1] = VORNP_THERMAL_ID_CREATE(psu + 7);
	read_text_attr(psu, "psu_mfr_model", info->model);
	read_text_attr(psu, "psu_mfr_serial", info->serial);

	/* Each reading stands alone: one that fails leaves its capability bit clear and the others are
	   still taken. */
	for (i = 0; i < sizeof(readings) / sizeof(readings[0]); i++) {
		char path[128];
		int value;

		snprintf(path, sizeof(path), "%s/%s",
			 psu == 1 ? PSU1_PMBUS : PSU2_PMBUS, readings[i].attr);
		/* Only a reading that was obtained is announced. */
		if (ag5648_read_decimal(path, &value) < 0)
			continue;
		*(int32_t *)((char *)info + readings[i].offset) = value;
		info->caps |= readings[i].capability;
	}
	return 0;
}

VORNP_BOARD_UNSUPPORTED(vornp_psui_ioctl, vornp_oid_t id, va_list vargs)
