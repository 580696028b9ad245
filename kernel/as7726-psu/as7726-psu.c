// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Power supplies of the Accton AS7726-32X: presence and power-good from
 * the board CPLD, model and serial texts from the supply's EEPROM, which
 * this driver binds.
 */

#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/string.h>

#include "accton-psu.h"
#include "../as7726-cpld/as7726-cpld.h"

// Finds out which power supply a bound EEPROM belongs to and fills in its model and, for the two
// FSF types, its serial number. as7726_32x_psu_model_name_get is the eeprom_get hook of
// as7726_psu_desc: it tries the rows of models until one matches, then calls
// acbel_psu_serial_number_get if that row is an FSF one. Probe and remove come from the shared
// hwmon code, which the descriptor parameterises.
#define ACBEL_SERIAL_REG1	0x2e	/* characters 0-15 */
#define ACBEL_SERIAL_REG2	0x4f	/* characters 16-17 */
#define ACBEL_SERIAL_LEN1	16
#define ACBEL_SERIAL_LEN2	2

static const unsigned short normal_i2c[] = { 0x50, 0x53, I2C_CLIENT_END };

enum psu_type {
	PSU_YM_2651Y,
	PSU_YM_2651V,
	PSU_12V_750,
	PSU_ACBEL_FSF019,
	PSU_ACBEL_FSF045,
};

/* Known models, tried in this order. */
struct model_info {
	enum psu_type type;
	u8 offset;	/* in the EEPROM */
	u8 length;	/* bytes read */
	u8 compared;	/* leading characters compared */
	const char *model;
};

static const struct model_info models[] = {
	{ PSU_YM_2651Y,	    0x20,  8,  8, "YM-2651Y" },
	{ PSU_YM_2651V,	    0x20,  8,  8, "YM-2651V" },
	{ PSU_12V_750,	    0x00, 11, 11, "PSU-12V-750" },
	{ PSU_ACBEL_FSF019, 0x20, 13,  6, "FSF019" },
	{ PSU_ACBEL_FSF045, 0x20, 13,  6, "FSF045" },
};

// Joins two EEPROM ranges into one string. If either read fails the serial is left empty, so no
// half-read text remains.
static int acbel_psu_serial_number_get(struct i2c_client *client,
				       struct accton_psu *data)
{
	u8 *serial = (u8 *)data->serial_number;
	int ret;

	ret = accton_psu_eeprom_read(client, ACBEL_SERIAL_REG1, serial,
				     ACBEL_SERIAL_LEN1);
	if (!ret)
		ret = accton_psu_eeprom_read(client, ACBEL_SERIAL_REG2,
					     serial + ACBEL_SERIAL_LEN1,
					     ACBEL_SERIAL_LEN2);
	if (ret) {
		data->serial_number[0] = '\0';
		return ret;
	}
	data->serial_number[ACCTON_PSU_SERIAL_LEN] = '\0';
	return 0;
}

static int as7726_32x_psu_model_name_get(struct i2c_client *client,
					 struct accton_psu *data)
{
	char *m = data->model_name;
	size_t i;
	int ret;

	for (i = 0; i < ARRAY_SIZE(models); i++) {
		const struct model_info *row = &models[i];

		// Starts each row from zeroes, so bytes past the ones read hold nothing from an earlier
		// row.
		memset(m, 0, sizeof(data->model_name));
		ret = accton_psu_eeprom_read(client, row->offset, (u8 *)m,
					     row->length);
		if (ret) {
			m[0] = '\0';
			dev_dbg(&client->dev,
				"unable to read model name from (0x%x) offset(0x%x)\n",
				client->addr, row->offset);
			return ret;
		}
		m[row->length] = '\0';
		// The FSF rows read 13 bytes but compare only 6, because the later characters go into the
		// name built below.
		if (strncmp(m, row->model, row->compared) == 0) {
			data->type = row->type;
			break;
		}
	}
	if (i == ARRAY_SIZE(models)) {
		m[0] = '\0';
		return -ENODEV;
	}

	if (data->type == PSU_ACBEL_FSF019 || data->type == PSU_ACBEL_FSF045) {
		/* "FSF019" + '-' + the four characters after the first nine */
		m[6] = '-';
		// From "FSF045xyzABCD" this makes "FSF045-ABCD": m[9..12] move to m[7..10] and the
		// terminator goes to m[11]. Source and destination overlap, hence memmove.
		memmove(&m[7], &m[9], 8);
		m[11] = '\0';
		return acbel_psu_serial_number_get(client, data);
	}
	return 0;
}

static const struct accton_psu_desc as7726_psu_desc = {
	.hw = ACCTON_PSU_DESC_HW(I2C_FUNC_SMBUS_I2C_BLOCK),
	.name = "as7726_32x",
	.cpld_read = as7726_32x_cpld_read,
	.status_reg = 0x02,
	.present_bit = { 1, 0 },
	.power_good_bit = { 3, 2 },
	.eeprom_get = as7726_32x_psu_model_name_get,
};

// accton_hwmon_probe() stores the driver data, 0 or 1, as the record's index.
static const struct i2c_device_id as7726_psu_id[] = {
	{ "as7726_32x_psu1", 0 },
	{ "as7726_32x_psu2", 1 },
	{ }
};
ACCTON_HWMON_I2C_DRIVER(as7726_psu, "as7726_32x_psu", as7726_psu_desc,
			as7726_psu_id, normal_i2c);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS7726-32X PSU driver");
MODULE_LICENSE("GPL");
