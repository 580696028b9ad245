// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Power supplies of the Accton AS4630-54TE: presence and power-good from
 * the board CPLD, model and serial texts from the supply's EEPROM, which
 * this driver binds.
 */

#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/string.h>

#include "accton-psu.h"
#include "../as4630te-cpld/as4630te-cpld.h"

#define EEPROM_MODEL_REG	0x20
#define EEPROM_SERIAL_REG	0x35
#define EEPROM_SERIAL_REG_ALT	0x2e	/* models of serial_at_alt[] */

#define MODEL_NAME_LEN		13

static const unsigned short normal_i2c[] = { I2C_CLIENT_END };

/* Models that keep their serial number at EEPROM_SERIAL_REG_ALT. */
static const char * const serial_at_alt[] = {
	"YM-1151D-A03R",
	"YM-1151F-A01R",
};

/*
 * Reads the texts; a text that fails stays empty and keeps its error, and
 * the snapshot stays valid for presence and power good.
 */
static int as4630_54te_psu_eeprom_get(struct i2c_client *client,
				      struct accton_psu *data)
{
	u8 serial_reg = EEPROM_SERIAL_REG;
	char *m = data->model_name;
	size_t i;

	data->model_err = accton_psu_eeprom_read(client, EEPROM_MODEL_REG,
						 (u8 *)m, MODEL_NAME_LEN);
	if (data->model_err) {
		m[0] = '\0';
		dev_dbg(&client->dev,
			"unable to read model name from (0x%x) offset(0x20)\n",
			client->addr);
	} else {
		m[8] = '-';
		m[MODEL_NAME_LEN] = '\0';
	}

	for (i = 0; i < ARRAY_SIZE(serial_at_alt); i++)
		if (strncmp(m, serial_at_alt[i], MODEL_NAME_LEN) == 0)
			serial_reg = EEPROM_SERIAL_REG_ALT;

	data->serial_err = accton_psu_eeprom_read(client, serial_reg,
						  (u8 *)data->serial_number,
						  ACCTON_PSU_SERIAL_LEN);
	if (data->serial_err) {
		data->serial_number[0] = '\0';
		dev_dbg(&client->dev,
			"unable to read serial from (0x%x) offset(0x%x)\n",
			client->addr, serial_reg);
	} else {
		data->serial_number[ACCTON_PSU_SERIAL_LEN] = '\0';
	}
	return 0;
}

static const struct accton_psu_desc as4630te_psu_desc = {
	.hw = ACCTON_PSU_DESC_HW(I2C_FUNC_SMBUS_I2C_BLOCK),
	.name = "as4630_54te",
	.cpld_read = as4630_54te_cpld_read,
	.status_reg = 0x22,
	.present_bit = { 5, 1 },
	.power_good_bit = { 6, 2 },
	.eeprom_get = as4630_54te_psu_eeprom_get,
};

static const struct i2c_device_id as4630te_psu_id[] = {
	{ "as4630_54te_psu1", 0 },
	{ "as4630_54te_psu2", 1 },
	{ }
};
ACCTON_HWMON_I2C_DRIVER(as4630te_psu, "as4630_54te_psu", as4630te_psu_desc,
			as4630te_psu_id, normal_i2c);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS4630-54TE PSU driver");
MODULE_LICENSE("GPL");
