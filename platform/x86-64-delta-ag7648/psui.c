/* Delta AG7648 power supplies: presence and power-good in the master CPLD,
 * readings over PMBus, model and serial from the supply EEPROM. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "platform_lib.h"

/* Fills in the state of one power supply in stages, each depending on the one before. Presence and
   power state come from the CPLD, and a supply that is missing or has no good power ends the call
   there with success. Otherwise six PMBus readings follow, then serial and model from the EEPROM.
   The first failing read ends the call with an error, leaving the earlier values in place. The LED
   code judges a supply by the resulting status bits. */
#define PSU_SERIAL_REG 57
#define PSU_SERIAL_LEN 14
#define PSU_MODEL_REG 12
#define PSU_MODEL_LEN 16
#define PSU_EEPROM_TRIES 3

static const vornp_psu_info_t pinfo[NUM_PSU + 1] = {
	[0] = { .hdr = { .id = 0 } },
	[1] = { .hdr = { .id = VORNP_PSU_ID_CREATE(1), .description = "PSU-1" } },
	[2] = { .hdr = { .id = VORNP_PSU_ID_CREATE(2), .description = "PSU-2" } },
};

/* In the order they are read; output voltage has its own scaling. */
static const struct {
	const char *name;
	const char *label;
	/* Where the result is stored. The field must be a 32-bit integer, since the loop writes
	   through an int32_t pointer. */
	size_t offset;
	/* 1 converts with ag7648_pmbus_linear. 0 takes the word as units of 1/512, so 6144 becomes
	   6144 * 1000 / 512 = 12000. */
	int linear;
} readings[] = {
	{ "vin", "Vin", offsetof(vornp_psu_info_t, mvin), 1 },
	{ "vout", "Vout", offsetof(vornp_psu_info_t, mvout), 0 },
	{ "iin", "Iin", offsetof(vornp_psu_info_t, miin), 1 },
	{ "iout", "Iout", offsetof(vornp_psu_info_t, miout), 1 },
	{ "pin", "Pin", offsetof(vornp_psu_info_t, mpin), 1 },
	{ "pout", "Pout", offsetof(vornp_psu_info_t, mpout), 1 },
};

VORNP_BOARD_NO_OP(vornp_psui_init, void)

static int read_eeprom_text(const char *eeprom, int reg, int len, char *out)
{
	int i, tries, byte = -1;

	for (i = 0; i < len; i++) {
		for (tries = 0; tries < PSU_EEPROM_TRIES; tries++) {
			byte = i2c_devname_read_byte(eeprom, reg + i);
			if (byte >= 0)
				break;
		}
		if (byte < 0) {
			/* The number logged is the position within the text, not the register. */
			AG7648_LOG_INFO("Unable to read the %d reg \r\n", i);
			return -1;
		}
		out[i] = (char)byte;
	}
	out[len] = '\0';
	return 0;
}

int vornp_psui_info_get(vornp_oid_t id, vornp_psu_info_t *info)
{
	int psu = vornp_board_psu_row(id, pinfo, NUM_PSU, info);
	const char *eeprom;
	int value;
	size_t i;

	if (psu < 0)
		return psu;

	value = psu_status_info_get(psu, "present");
	if (value < 0) {
		AG7648_LOG_INFO("Unable to read PSU %d present value)\r\n", psu);
		return VORNP_STATUS_E_INVALID;
	}
	/* An absent supply is a valid answer, so callers must look at the PRESENT bit and not just the
	   return code. */
	if (value != 1) {
		info->status &= ~VORNP_PSU_STATUS_PRESENT;
		return 0;
	}
	info->status |= VORNP_PSU_STATUS_PRESENT;

	value = psu_status_info_get(psu, "good");
	if (value < 0) {
		AG7648_LOG_INFO("Unable to read PSU %d good value)\r\n", psu);
		return VORNP_STATUS_E_INVALID;
	}
	/* Here 1 means the power is not good. The supply is reported as failed with a success code,
	   and no readings are taken. */
	if (value != 0) {
		info->status |= VORNP_PSU_STATUS_FAILED;
		return 0;
	}

	/* No supply model is known, so the type bits stay clear and the
	 * supply is marked as present but not identified. */
	if (get_psu_type(psu, info->model, sizeof(info->model)) == 0) {
		info->status &= ~VORNP_PSU_STATUS_FAILED;
		info->status |= VORNP_PSU_STATUS_UNPLUGGED;
	}

	for (i = 0; i < sizeof(readings) / sizeof(readings[0]); i++) {
		int word = psu_value_info_get(psu, readings[i].name);

		if (word < 0) {
			AG7648_LOG_INFO("Unable to read PSU %d %s value)\r\n", psu,
					readings[i].label);
			return VORNP_STATUS_E_INVALID;
		}
		*(int32_t *)((char *)info + readings[i].offset) =
			readings[i].linear ? ag7648_pmbus_linear(word) :
					     (int)((unsigned int)word * 1000 / 512);
	}

	/* Serial occupies registers 57 to 70 and model 12 to 27 of the same EEPROM. */
	eeprom = psu == 1 ? "PSU1_EEPROM" : "PSU2_EEPROM";
	if (read_eeprom_text(eeprom, PSU_SERIAL_REG, PSU_SERIAL_LEN,
			     info->serial) < 0) {
		AG7648_LOG_INFO("Unable to read PSU %d SN value)\r\n", psu);
		return VORNP_STATUS_E_INVALID;
	}
	if (read_eeprom_text(eeprom, PSU_MODEL_REG, PSU_MODEL_LEN, info->model) <
	    0) {
		AG7648_LOG_INFO("Unable to read PSU %d model value)\r\n", psu);
		return VORNP_STATUS_E_INVALID;
	}
	return 0;
}

VORNP_BOARD_UNSUPPORTED(vornp_psui_ioctl, vornp_oid_t id, va_list vargs)
