// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Power supplies of the Accton AS5835-54X: presence and power-good from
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

#include "../as5835-cpld/as5835-cpld.h"

#define CPLD_ADDR		0x60
#define CPLD_REG_PSU_STATUS	0x02
/* PSU index 0 or 1; presence is active low. */
#define PSU_PRESENT_BIT(i)	(4 * (i))
#define PSU_POWER_GOOD_BIT(i)	(4 * (i) + 1)

#define EEPROM_RETRIES		5
#define EEPROM_RETRY_DELAY_MS	10
#define EEPROM_MODEL_REG	0x20	/* 0x20-0x2b */
#define EEPROM_SERIAL_REG	0x35	/* 0x35-0x46 */

#define MODEL_NAME_LEN		12
#define SERIAL_NUM_LEN		18
#define FAN_DIR_LEN		3
/* The snapshot serves reads for 1.5 s whatever the tick rate. */
#define PSU_SNAPSHOT_JIFFIES	(HZ + HZ / 2)

static const unsigned short normal_i2c[] = { I2C_CLIENT_END };

/* Airflow of the supply by the first ten characters of its model. */
static const struct {
	const char *model;
	const char *fan_dir;
} fan_dirs[] = {
	{ "YM-1401ABR", "F2B" },
	{ "YM-1401ACR", "B2F" },
};

enum psu_attr {
	PSU_PRESENT,
	PSU_POWER_GOOD,
	PSU_MODEL_NAME,
	PSU_SERIAL_NUMBER,
	PSU_FAN_DIR,
};

struct as5835_psu_data {
	struct device *hwmon_dev;
	struct mutex update_lock;	/* serialises refresh and shows */
	bool valid;			/* the whole snapshot is current */
	bool status_valid;		/* cpld_status was read by the last refresh */
	unsigned long last_updated;	/* jiffies */
	u8 index;			/* PSU 0 or 1 */
	u8 cpld_status;
	char model_name[MODEL_NAME_LEN + 1];
	char serial_number[SERIAL_NUM_LEN + 1];
	char fan_dir[FAN_DIR_LEN + 1];
};

static int psu_eeprom_read_byte(struct i2c_client *client, u8 reg)
{
	int ret = -EIO;
	int i;

	for (i = 0; i < EEPROM_RETRIES; i++) {
		ret = i2c_smbus_read_byte_data(client, reg);
		if (ret >= 0)
			return ret;
		msleep(EEPROM_RETRY_DELAY_MS);
	}
	return ret;
}

/* Up to len bytes from reg on, ending after a zero byte. */
static int psu_eeprom_read_text(struct i2c_client *client, u8 reg, char *text,
				size_t len)
{
	size_t i;
	int ret;

	for (i = 0; i < len; i++) {
		ret = psu_eeprom_read_byte(client, reg + i);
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
				     struct as5835_psu_data *data)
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
				   data->serial_number, SERIAL_NUM_LEN);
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

static void as5835_54x_psu_update_device(struct i2c_client *client,
					 struct as5835_psu_data *data)
{
	int status;

	lockdep_assert_held(&data->update_lock);
	if (data->valid &&
	    !time_after(jiffies, data->last_updated + PSU_SNAPSHOT_JIFFIES))
		return;

	dev_dbg(&client->dev, "Starting as5835_54x update\n");
	data->valid = false;
	data->status_valid = false;

	status = as5835_54x_cpld_read(CPLD_ADDR, CPLD_REG_PSU_STATUS);
	if (status < 0) {
		dev_dbg(&client->dev, "cpld reg (0x%x) err %d\n", CPLD_ADDR,
			status);
		return;
	}
	data->cpld_status = status;
	data->status_valid = true;
	data->model_name[0] = '\0';
	data->serial_number[0] = '\0';
	data->fan_dir[0] = '\0';

	if (!(status & BIT(PSU_PRESENT_BIT(data->index))) &&
	    as5835_54x_psu_eeprom_get(client, data))
		return;

	data->last_updated = jiffies;
	data->valid = true;
}

static ssize_t show_status(struct device *dev, struct device_attribute *da,
			   char *buf)
{
	struct i2c_client *client = to_i2c_client(dev);
	struct as5835_psu_data *data = i2c_get_clientdata(client);
	int nr = to_sensor_dev_attr(da)->index;
	ssize_t ret;
	u8 status;

	mutex_lock(&data->update_lock);
	as5835_54x_psu_update_device(client, data);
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
		else if (nr == PSU_SERIAL_NUMBER)
			ret = sysfs_emit(buf, "%s\n", data->serial_number);
		else
			ret = sysfs_emit(buf, "%s\n", data->fan_dir);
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
static SENSOR_DEVICE_ATTR(psu_fan_dir, 0444, show_status, NULL, PSU_FAN_DIR);

static struct attribute *as5835_psu_attrs[] = {
	&sensor_dev_attr_psu_present.dev_attr.attr,
	&sensor_dev_attr_psu_power_good.dev_attr.attr,
	&sensor_dev_attr_psu_model_name.dev_attr.attr,
	&sensor_dev_attr_psu_serial_number.dev_attr.attr,
	&sensor_dev_attr_psu_fan_dir.dev_attr.attr,
	NULL
};

static const struct attribute_group as5835_psu_group = {
	.attrs = as5835_psu_attrs,
};

static int as5835_psu_probe(struct i2c_client *client)
{
	const struct i2c_device_id *id = i2c_client_get_device_id(client);
	struct as5835_psu_data *data;
	int ret;

	if (!i2c_check_functionality(client->adapter,
				     I2C_FUNC_SMBUS_BYTE_DATA))
		return -EIO;

	data = devm_kzalloc(&client->dev, sizeof(*data), GFP_KERNEL);
	if (!data)
		return -ENOMEM;

	i2c_set_clientdata(client, data);
	data->valid = false;
	data->index = id->driver_data;
	mutex_init(&data->update_lock);
	dev_info(&client->dev, "chip found\n");

	ret = sysfs_create_group(&client->dev.kobj, &as5835_psu_group);
	if (ret)
		return ret;

	data->hwmon_dev = hwmon_device_register_with_groups(&client->dev,
							    client->name,
							    NULL, NULL);
	if (IS_ERR(data->hwmon_dev)) {
		ret = PTR_ERR(data->hwmon_dev);
		sysfs_remove_group(&client->dev.kobj, &as5835_psu_group);
		return ret;
	}

	dev_info(&client->dev, "%s: psu '%s'\n", dev_name(data->hwmon_dev),
		 client->name);
	return 0;
}

static void as5835_psu_remove(struct i2c_client *client)
{
	struct as5835_psu_data *data = i2c_get_clientdata(client);

	hwmon_device_unregister(data->hwmon_dev);
	sysfs_remove_group(&client->dev.kobj, &as5835_psu_group);
}

static const struct i2c_device_id as5835_psu_id[] = {
	{ "as5835_54x_psu1", 0 },
	{ "as5835_54x_psu2", 1 },
	{ }
};
MODULE_DEVICE_TABLE(i2c, as5835_psu_id);

static struct i2c_driver as5835_psu_driver = {
	.class = I2C_CLASS_HWMON,
	.driver = {
		.name = "as5835_54x_psu",
	},
	.probe = as5835_psu_probe,
	.remove = as5835_psu_remove,
	.id_table = as5835_psu_id,
	.address_list = normal_i2c,
};
module_i2c_driver(as5835_psu_driver);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS5835-54X PSU driver");
MODULE_LICENSE("GPL");
