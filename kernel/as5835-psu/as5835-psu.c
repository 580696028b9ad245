// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Power supplies of the Accton AS5835-54X: presence and power-good from
 * the board CPLD, model and serial texts from the supply's EEPROM, which
 * this driver binds.
 */

#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/string.h>

#include "accton-i2c.h"
#include "accton-psu.h"
#include "../as5835-cpld/as5835-cpld.h"

#define EEPROM_MODEL_REG	0x20	/* 0x20-0x2b */
#define EEPROM_SERIAL_REG	0x35	/* 0x35-0x46 */

#define MODEL_NAME_LEN		12

static const unsigned short normal_i2c[] = { I2C_CLIENT_END };

/* Airflow of the supply by the first ten characters of its model. */
static const struct {
	const char *model;
	const char *fan_dir;
} fan_dirs[] = {
	{ "YM-1401ABR", "F2B" },
	{ "YM-1401ACR", "B2F" },
};

/* Up to len bytes from reg on, ending after a zero byte. */
static int psu_eeprom_read_text(struct i2c_client *client, u8 reg, char *text,
				size_t len)
{
	size_t i;
	int ret;

	for (i = 0; i < len; i++) {
		ret = accton_read_byte_retried(client, reg + i,
					       ACCTON_PSU_EEPROM_RETRIES,
					       ACCTON_PSU_EEPROM_RETRY_DELAY_MS);
		if (ret < 0) {
			text[0] = '\0';
			return ret;
		}
		text[i] = ret;
		if (!ret)
			break;
	}
	text[len] = '\0';
	return 0;
}

static int as5835_54x_psu_eeprom_get(struct i2c_client *client,
				     struct accton_psu *data)
{
	char *m = data->model_name;
	size_t i;
	int ret;

	ret = psu_eeprom_read_text(client, EEPROM_MODEL_REG, m,
				   MODEL_NAME_LEN);
	if (ret) {
		dev_dbg(&client->dev, "unable to read model name from (0x%x)\n",
			client->addr);
		return ret;
	}
	/* The ninth character is a separator the platform does not show. */
	memmove(&m[8], &m[9], MODEL_NAME_LEN - 8);

	ret = psu_eeprom_read_text(client, EEPROM_SERIAL_REG,
				   data->serial_number, ACCTON_PSU_SERIAL_LEN);
	if (ret) {
		dev_dbg(&client->dev, "unable to read serial number from (0x%x)\n",
			client->addr);
		return ret;
	}

	for (i = 0; i < ARRAY_SIZE(fan_dirs); i++) {
		if (strncmp(m, fan_dirs[i].model, strlen(fan_dirs[i].model)) == 0) {
			strscpy(data->fan_dir, fan_dirs[i].fan_dir,
				sizeof(data->fan_dir));
			break;
		}
	}
	return 0;
}

static const struct accton_psu_desc as5835_psu_desc = {
	.hw = ACCTON_PSU_DESC_HW(I2C_FUNC_SMBUS_BYTE_DATA),
	.name = "as5835_54x",
	.cpld_read = as5835_54x_cpld_read,
	.status_reg = 0x02,
	.present_bit = { 0, 4 },
	.power_good_bit = { 1, 5 },
	.eeprom_when_present = true,
	.cpld_err_parenthesised = true,
	.has_fan_dir = true,
	.eeprom_get = as5835_54x_psu_eeprom_get,
};

static const struct i2c_device_id as5835_psu_id[] = {
	{ "as5835_54x_psu1", 0 },
	{ "as5835_54x_psu2", 1 },
	{ }
};
ACCTON_HWMON_I2C_DRIVER(as5835_psu, "as5835_54x_psu", as5835_psu_desc,
			as5835_psu_id, normal_i2c);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS5835-54X PSU driver");
MODULE_LICENSE("GPL");
