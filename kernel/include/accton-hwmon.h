/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * What the fan and PSU drivers of the Accton switches share: an I2C client
 * with one attribute group and a hwmon class device, whose record begins
 * with struct accton_hwmon, and the fan controllers' register snapshot.
 */
#ifndef ACCTON_HWMON_H
#define ACCTON_HWMON_H

#include <linux/build_bug.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/hwmon.h>
#include <linux/hwmon-sysfs.h>
#include <linux/i2c.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/sysfs.h>

#include "accton-snapshot.h"

struct accton_hwmon_desc {
	u32 functionality;	/* the adapter must offer these transfers */
	size_t size;		/* of the record, struct accton_hwmon first */
	const struct attribute_group *group;
	const char *kind;	/* "fan" or "psu", for the log */
};

struct accton_hwmon {
	const struct accton_hwmon_desc *desc;
	struct device *hwmon_dev;
	struct mutex update_lock;	/* guards the snapshot and stores */
	bool valid;			/* the snapshot is current */
	unsigned long last_updated;	/* jiffies of the last refresh */
	u8 index;			/* the device id's driver data */
};

static inline int accton_hwmon_probe(struct i2c_client *client,
				     const struct accton_hwmon_desc *desc)
{
	const struct i2c_device_id *id = i2c_client_get_device_id(client);
	struct accton_hwmon *data;
	int ret;

	if (!i2c_check_functionality(client->adapter, desc->functionality))
		return -EIO;

	data = devm_kzalloc(&client->dev, desc->size, GFP_KERNEL);
	if (!data)
		return -ENOMEM;

	i2c_set_clientdata(client, data);
	data->desc = desc;
	data->valid = false;
	data->index = id ? id->driver_data : 0;
	mutex_init(&data->update_lock);
	dev_info(&client->dev, "chip found\n");

	ret = sysfs_create_group(&client->dev.kobj, desc->group);
	if (ret)
		return ret;

	data->hwmon_dev = hwmon_device_register_with_groups(&client->dev,
							    client->name,
							    NULL, NULL);
	if (IS_ERR(data->hwmon_dev)) {
		ret = PTR_ERR(data->hwmon_dev);
		sysfs_remove_group(&client->dev.kobj, desc->group);
		return ret;
	}

	dev_info(&client->dev, "%s: %s '%s'\n", dev_name(data->hwmon_dev),
		 desc->kind, client->name);
	return 0;
}

static inline void accton_hwmon_remove(struct i2c_client *client)
{
	struct accton_hwmon *data = i2c_get_clientdata(client);

	hwmon_device_unregister(data->hwmon_dev);
	sysfs_remove_group(&client->dev.kobj, data->desc->group);
}

/*
 * The i2c driver of one board's fan controller or power supplies: probe
 * hands the board's description to the shared probe. ids_ is the device id
 * table (its MODULE_DEVICE_TABLE comes from here), addrs_ the addresses
 * to detect.
 */
#define ACCTON_HWMON_I2C_DRIVER(prefix_, drvname_, desc_, ids_, addrs_)	\
static int prefix_##_probe(struct i2c_client *client)			\
{									\
	return accton_hwmon_probe(client, &(desc_).hw);			\
}									\
MODULE_DEVICE_TABLE(i2c, ids_);						\
static struct i2c_driver prefix_##_driver = {				\
	.class = I2C_CLASS_HWMON,					\
	.driver = {							\
		.name = drvname_,					\
	},								\
	.probe = prefix_##_probe,					\
	.remove = accton_hwmon_remove,					\
	.id_table = ids_,						\
	.address_list = addrs_,						\
};									\
module_i2c_driver(prefix_##_driver)

/* A fan controller: its registers, read in order into the snapshot. */
struct accton_fan_desc {
	struct accton_hwmon_desc hw;
	const char *name;		/* for the log */
	const u8 *regs;
	size_t n_regs;
	/* value of attribute nr of fan (1-based) from the snapshot */
	unsigned int (*value)(const u8 *reg_val, int nr, unsigned int fan);
};

struct accton_fan {
	struct accton_hwmon hw;
	u8 reg_val[];			/* one byte per register of the desc */
};

static_assert(offsetof(struct accton_fan, hw) == 0);

#define ACCTON_FAN_DESC_HW(group_, n_regs_) {				\
	.functionality = I2C_FUNC_SMBUS_BYTE_DATA,			\
	.size = sizeof(struct accton_fan) + (n_regs_),			\
	.group = (group_),						\
	.kind = "fan",							\
}

static inline const struct accton_fan_desc *
accton_fan_desc(const struct accton_fan *data)
{
	return container_of(data->hw.desc, struct accton_fan_desc, hw);
}

/* One attempt per register; a failure leaves the snapshot invalid. */
static inline int accton_fan_update_device(struct i2c_client *client,
					   struct accton_fan *data)
{
	const struct accton_fan_desc *desc = accton_fan_desc(data);
	size_t failed;
	int ret;

	lockdep_assert_held(&data->hw.update_lock);
	if (accton_snapshot_current(data->hw.valid, data->hw.last_updated))
		return 0;

	dev_dbg(&client->dev, "Starting %s update\n", desc->name);
	data->hw.valid = false;
	ret = accton_snapshot_read(client, i2c_smbus_read_byte_data,
				   desc->regs, desc->n_regs, data->reg_val,
				   &failed);
	if (ret) {
		dev_dbg(&client->dev, "reg %d, err %d\n", desc->regs[failed],
			ret);
		return -EIO;
	}
	data->hw.last_updated = jiffies;
	data->hw.valid = true;
	return 0;
}

/* Shows of sensor_device_attribute_2: nr the value, index the fan. */
static inline ssize_t accton_fan_show_value(struct device *dev,
					    struct device_attribute *da,
					    char *buf)
{
	struct i2c_client *client = to_i2c_client(dev);
	struct accton_fan *data = i2c_get_clientdata(client);
	struct sensor_device_attribute_2 *attr = to_sensor_dev_attr_2(da);
	ssize_t ret;

	mutex_lock(&data->hw.update_lock);
	ret = accton_fan_update_device(client, data);
	if (!ret)
		ret = sysfs_emit(buf, "%u\n",
				 accton_fan_desc(data)->value(data->reg_val,
							      attr->nr,
							      attr->index));
	mutex_unlock(&data->hw.update_lock);
	return ret;
}

/* Read-only value nr of fan (0 for the values of the whole controller). */
#define ACCTON_FAN_ATTR_RO(_name, _nr, _fan)				\
	SENSOR_DEVICE_ATTR_2(_name, 0444, accton_fan_show_value, NULL,	\
			     _nr, _fan)

#endif
