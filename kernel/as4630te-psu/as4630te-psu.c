// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Power supplies of the Accton AS4630-54TE: presence and power-good from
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

#include "../as4630te-cpld/as4630te-cpld.h"

#define CPLD_ADDR		0x60
#define CPLD_REG_PSU_STATUS	0x22
/* PSU index 0 or 1; presence is active low. */
#define PSU_PRESENT_BIT(i)	(5 - 4 * (i))
#define PSU_POWER_GOOD_BIT(i)	(6 - 4 * (i))

#define EEPROM_RETRIES		5
#define EEPROM_RETRY_DELAY_MS	10
#define EEPROM_MODEL_REG	0x20
#define EEPROM_SERIAL_REG	0x35
#define EEPROM_SERIAL_REG_ALT	0x2e	/* models of serial_at_alt[] */

#define MODEL_NAME_LEN		13
#define SERIAL_NUM_LEN		18
/* The snapshot serves reads for 1.5 s whatever the tick rate. */
#define PSU_SNAPSHOT_JIFFIES	(HZ + HZ / 2)

static const unsigned short normal_i2c[] = { I2C_CLIENT_END };

/* Models that keep their serial number at EEPROM_SERIAL_REG_ALT. */
static const char * const serial_at_alt[] = {
	"YM-1151D-A03R",
	"YM-1151F-A01R",
};

enum psu_attr { PSU_PRESENT, PSU_POWER_GOOD, PSU_MODEL_NAME, PSU_SERIAL_NUMBER };

struct as4630te_psu_data {
	struct device *hwmon_dev;
	struct mutex update_lock;	/* serialises refresh and shows */
	bool valid;			/* the whole snapshot is current */
	bool status_valid;		/* cpld_status was read by the last refresh */
	unsigned long last_updated;	/* jiffies */
	u8 index;			/* PSU 0 or 1 */
	u8 cpld_status;
	char model_name[MODEL_NAME_LEN + 1];
	char serial_number[SERIAL_NUM_LEN + 1];
	int model_err;			/* why model_name is empty, or 0 */
	int serial_err;			/* why serial_number is empty, or 0 */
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

/* Reads the texts; a text that fails stays empty and keeps its error. */
static void as4630_54te_psu_eeprom_get(struct i2c_client *client,
				       struct as4630te_psu_data *data)
{
	u8 serial_reg = EEPROM_SERIAL_REG;
	char *m = data->model_name;
	size_t i;

	data->model_err = psu_eeprom_read(client, EEPROM_MODEL_REG, (u8 *)m,
					  MODEL_NAME_LEN);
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

	data->serial_err = psu_eeprom_read(client, serial_reg,
					   (u8 *)data->serial_number,
					   SERIAL_NUM_LEN);
	if (data->serial_err) {
		data->serial_number[0] = '\0';
		dev_dbg(&client->dev,
			"unable to read serial from (0x%x) offset(0x%x)\n",
			client->addr, serial_reg);
	} else {
		data->serial_number[SERIAL_NUM_LEN] = '\0';
	}
}

static void as4630_54te_psu_update_device(struct i2c_client *client,
					 struct as4630te_psu_data *data)
{
	int status;

	lockdep_assert_held(&data->update_lock);
	if (data->valid &&
	    !time_after(jiffies, data->last_updated + PSU_SNAPSHOT_JIFFIES))
		return;

	dev_dbg(&client->dev, "Starting as4630_54te update\n");
	data->valid = false;
	data->status_valid = false;

	status = as4630_54te_cpld_read(CPLD_ADDR, CPLD_REG_PSU_STATUS);
	if (status < 0) {
		dev_dbg(&client->dev, "cpld reg 0x60 err %d\n", status);
		return;
	}
	data->cpld_status = status;
	data->status_valid = true;
	data->model_name[0] = '\0';
	data->serial_number[0] = '\0';
	data->model_err = 0;
	data->serial_err = 0;

	if (status & BIT(PSU_POWER_GOOD_BIT(data->index)))
		as4630_54te_psu_eeprom_get(client, data);

	data->last_updated = jiffies;
	data->valid = true;
}

static ssize_t show_status(struct device *dev, struct device_attribute *da,
			   char *buf)
{
	struct i2c_client *client = to_i2c_client(dev);
	struct as4630te_psu_data *data = i2c_get_clientdata(client);
	int nr = to_sensor_dev_attr(da)->index;
	ssize_t ret;
	u8 status;

	mutex_lock(&data->update_lock);
	as4630_54te_psu_update_device(client, data);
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
			ret = data->model_err ?:
			      sysfs_emit(buf, "%s\n", data->model_name);
		else
			ret = data->serial_err ?:
			      sysfs_emit(buf, "%s\n", data->serial_number);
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

static struct attribute *as4630te_psu_attrs[] = {
	&sensor_dev_attr_psu_present.dev_attr.attr,
	&sensor_dev_attr_psu_power_good.dev_attr.attr,
	&sensor_dev_attr_psu_model_name.dev_attr.attr,
	&sensor_dev_attr_psu_serial_number.dev_attr.attr,
	NULL
};

static const struct attribute_group as4630te_psu_group = {
	.attrs = as4630te_psu_attrs,
};

static int as4630te_psu_probe(struct i2c_client *client)
{
	const struct i2c_device_id *id = i2c_client_get_device_id(client);
	struct as4630te_psu_data *data;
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

	ret = sysfs_create_group(&client->dev.kobj, &as4630te_psu_group);
	if (ret)
		return ret;

	data->hwmon_dev = hwmon_device_register_with_groups(&client->dev,
							    client->name,
							    NULL, NULL);
	if (IS_ERR(data->hwmon_dev)) {
		ret = PTR_ERR(data->hwmon_dev);
		sysfs_remove_group(&client->dev.kobj, &as4630te_psu_group);
		return ret;
	}

	dev_info(&client->dev, "%s: psu '%s'\n", dev_name(data->hwmon_dev),
		 client->name);
	return 0;
}

static void as4630te_psu_remove(struct i2c_client *client)
{
	struct as4630te_psu_data *data = i2c_get_clientdata(client);

	hwmon_device_unregister(data->hwmon_dev);
	sysfs_remove_group(&client->dev.kobj, &as4630te_psu_group);
}

static const struct i2c_device_id as4630te_psu_id[] = {
	{ "as4630_54te_psu1", 0 },
	{ "as4630_54te_psu2", 1 },
	{ }
};
MODULE_DEVICE_TABLE(i2c, as4630te_psu_id);

static struct i2c_driver as4630te_psu_driver = {
	.class = I2C_CLASS_HWMON,
	.driver = {
		.name = "as4630_54te_psu",
	},
	.probe = as4630te_psu_probe,
	.remove = as4630te_psu_remove,
	.id_table = as4630te_psu_id,
	.address_list = normal_i2c,
};
module_i2c_driver(as4630te_psu_driver);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS4630-54TE PSU driver");
MODULE_LICENSE("GPL");
