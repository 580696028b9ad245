// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Power supplies of the Accton AS7726-32X: presence and power-good from
 * the board CPLD, model and serial texts from the supply's EEPROM, which
 * this driver binds.
 */

#include <linux/delay.h>
#include <linux/err.h>
#include <linux/hwmon.h>
#include <linux/hwmon-sysfs.h>
#include <linux/i2c.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/sysfs.h>

#include "../as7726-cpld/as7726-cpld.h"

#define CPLD_ADDR		0x60
#define CPLD_REG_PSU_STATUS	0x02
/* PSU index 0 or 1; presence is active low. */
#define PSU_PRESENT_BIT(i)	(1 - (i))
#define PSU_POWER_GOOD_BIT(i)	(3 - (i))

#define EEPROM_RETRIES		5
#define EEPROM_RETRY_DELAY_MS	10
#define ACBEL_SERIAL_REG1	0x2e	/* characters 0-15 */
#define ACBEL_SERIAL_REG2	0x4f	/* characters 16-17 */
#define ACBEL_SERIAL_LEN1	16
#define ACBEL_SERIAL_LEN2	2

#define MODEL_NAME_LEN		16
#define SERIAL_NUM_LEN		18
/* The snapshot serves reads for 1.5 s whatever the tick rate. */
#define PSU_SNAPSHOT_JIFFIES	(HZ + HZ / 2)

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

enum psu_attr { PSU_PRESENT, PSU_POWER_GOOD, PSU_MODEL_NAME, PSU_SERIAL_NUMBER };

struct as7726_psu_data {
	struct device *hwmon_dev;
	struct mutex update_lock;	/* serialises refresh and shows */
	bool valid;			/* the whole snapshot is current */
	bool status_valid;		/* cpld_status was read by the last refresh */
	unsigned long last_updated;	/* jiffies */
	u8 index;			/* PSU 0 or 1 */
	u8 cpld_status;
	char model_name[MODEL_NAME_LEN + 1];
	char serial_number[SERIAL_NUM_LEN + 1];
	int type;
};

/* A short block counts as a failed attempt. */
static int psu_eeprom_read(struct i2c_client *client, u8 offset, u8 *buf,
			   u8 len)
{
	int ret = -EIO;
	int i;

	for (i = 0; i < EEPROM_RETRIES; i++) {
		ret = i2c_smbus_read_i2c_block_data(client, offset, len, buf);
		if (ret == len)
			return 0;
		if (ret >= 0)
			ret = -EIO;
		msleep(EEPROM_RETRY_DELAY_MS);
	}
	return ret;
}

static int acbel_psu_serial_number_get(struct i2c_client *client,
				       struct as7726_psu_data *data)
{
	u8 *serial = (u8 *)data->serial_number;
	int ret;

	ret = psu_eeprom_read(client, ACBEL_SERIAL_REG1, serial,
			      ACBEL_SERIAL_LEN1);
	if (!ret)
		ret = psu_eeprom_read(client, ACBEL_SERIAL_REG2,
				      serial + ACBEL_SERIAL_LEN1,
				      ACBEL_SERIAL_LEN2);
	if (ret) {
		data->serial_number[0] = '\0';
		return ret;
	}
	data->serial_number[SERIAL_NUM_LEN] = '\0';
	return 0;
}

static int as7726_32x_psu_model_name_get(struct i2c_client *client,
					 struct as7726_psu_data *data)
{
	char *m = data->model_name;
	size_t i;
	int ret;

	for (i = 0; i < ARRAY_SIZE(models); i++) {
		const struct model_info *row = &models[i];

		memset(m, 0, sizeof(data->model_name));
		ret = psu_eeprom_read(client, row->offset, (u8 *)m,
				      row->length);
		if (ret) {
			m[0] = '\0';
			dev_dbg(&client->dev,
				"unable to read model name from (0x%x) offset(0x%x)\n",
				client->addr, row->offset);
			return ret;
		}
		m[row->length] = '\0';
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
		memmove(&m[7], &m[9], 8);
		m[11] = '\0';
		return acbel_psu_serial_number_get(client, data);
	}
	return 0;
}

static void as7726_32x_psu_update_device(struct i2c_client *client,
					 struct as7726_psu_data *data)
{
	int status;

	lockdep_assert_held(&data->update_lock);
	if (data->valid &&
	    !time_after(jiffies, data->last_updated + PSU_SNAPSHOT_JIFFIES))
		return;

	dev_dbg(&client->dev, "Starting as7726_32x update\n");
	data->valid = false;
	data->status_valid = false;

	status = as7726_32x_cpld_read(CPLD_ADDR, CPLD_REG_PSU_STATUS);
	if (status < 0) {
		dev_dbg(&client->dev, "cpld reg 0x60 err %d\n", status);
		return;
	}
	data->cpld_status = status;
	data->status_valid = true;
	data->model_name[0] = '\0';
	data->serial_number[0] = '\0';

	if ((status & BIT(PSU_POWER_GOOD_BIT(data->index))) &&
	    as7726_32x_psu_model_name_get(client, data))
		return;

	data->last_updated = jiffies;
	data->valid = true;
}

static ssize_t show_status(struct device *dev, struct device_attribute *da,
			   char *buf)
{
	struct i2c_client *client = to_i2c_client(dev);
	struct as7726_psu_data *data = i2c_get_clientdata(client);
	int nr = to_sensor_dev_attr(da)->index;
	ssize_t ret;
	u8 status;

	mutex_lock(&data->update_lock);
	as7726_32x_psu_update_device(client, data);
	if (!data->status_valid) {
		ret = -EIO;
		goto out;
	}
	status = data->cpld_status;
	switch (nr) {
	case PSU_PRESENT:
		ret = sysfs_emit(buf, "%d\n",
				 !(status & BIT(PSU_PRESENT_BIT(data->index))));
		break;
	case PSU_POWER_GOOD:
		ret = sysfs_emit(buf, "%d\n",
				 !!(status & BIT(PSU_POWER_GOOD_BIT(data->index))));
		break;
	default:
		if (!data->valid)
			ret = -EIO;
		else if (nr == PSU_MODEL_NAME)
			ret = sysfs_emit(buf, "%s\n", data->model_name);
		else
			ret = sysfs_emit(buf, "%s\n", data->serial_number);
		break;
	}
out:
	mutex_unlock(&data->update_lock);
	return ret;
}

static SENSOR_DEVICE_ATTR(psu_present, 0444, show_status, NULL, PSU_PRESENT);
static SENSOR_DEVICE_ATTR(psu_power_good, 0444, show_status, NULL,
			  PSU_POWER_GOOD);
static SENSOR_DEVICE_ATTR(psu_model_name, 0444, show_status, NULL,
			  PSU_MODEL_NAME);
static SENSOR_DEVICE_ATTR(psu_serial_number, 0444, show_status, NULL,
			  PSU_SERIAL_NUMBER);

static struct attribute *as7726_psu_attrs[] = {
	&sensor_dev_attr_psu_present.dev_attr.attr,
	&sensor_dev_attr_psu_power_good.dev_attr.attr,
	&sensor_dev_attr_psu_model_name.dev_attr.attr,
	&sensor_dev_attr_psu_serial_number.dev_attr.attr,
	NULL
};

static const struct attribute_group as7726_psu_group = {
	.attrs = as7726_psu_attrs,
};

static int as7726_psu_probe(struct i2c_client *client)
{
	const struct i2c_device_id *id = i2c_client_get_device_id(client);
	struct as7726_psu_data *data;
	int ret;

	if (!i2c_check_functionality(client->adapter,
				     I2C_FUNC_SMBUS_I2C_BLOCK))
		return -EIO;

	data = devm_kzalloc(&client->dev, sizeof(*data), GFP_KERNEL);
	if (!data)
		return -ENOMEM;

	i2c_set_clientdata(client, data);
	data->valid = false;
	data->index = id->driver_data;
	mutex_init(&data->update_lock);
	dev_info(&client->dev, "chip found\n");

	ret = sysfs_create_group(&client->dev.kobj, &as7726_psu_group);
	if (ret)
		return ret;

	data->hwmon_dev = hwmon_device_register_with_groups(&client->dev,
							    client->name,
							    NULL, NULL);
	if (IS_ERR(data->hwmon_dev)) {
		ret = PTR_ERR(data->hwmon_dev);
		sysfs_remove_group(&client->dev.kobj, &as7726_psu_group);
		return ret;
	}

	dev_info(&client->dev, "%s: psu '%s'\n", dev_name(data->hwmon_dev),
		 client->name);
	return 0;
}

static void as7726_psu_remove(struct i2c_client *client)
{
	struct as7726_psu_data *data = i2c_get_clientdata(client);

	hwmon_device_unregister(data->hwmon_dev);
	sysfs_remove_group(&client->dev.kobj, &as7726_psu_group);
}

static const struct i2c_device_id as7726_psu_id[] = {
	{ "as7726_32x_psu1", 0 },
	{ "as7726_32x_psu2", 1 },
	{ }
};
MODULE_DEVICE_TABLE(i2c, as7726_psu_id);

static struct i2c_driver as7726_psu_driver = {
	.class = I2C_CLASS_HWMON,
	.driver = {
		.name = "as7726_32x_psu",
	},
	.probe = as7726_psu_probe,
	.remove = as7726_psu_remove,
	.id_table = as7726_psu_id,
	.address_list = normal_i2c,
};
module_i2c_driver(as7726_psu_driver);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS7726-32X PSU driver");
MODULE_LICENSE("GPL");
