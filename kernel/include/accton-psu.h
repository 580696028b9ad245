/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * What the PSU drivers of the Accton switches share: presence and power
 * good from a status register of the board CPLD, model and serial texts
 * from the supply's EEPROM, which the driver binds, and the attributes that
 * show them from a snapshot.
 */
#ifndef ACCTON_PSU_H
#define ACCTON_PSU_H

#include <linux/bits.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/hwmon-sysfs.h>
#include <linux/i2c.h>
#include <linux/mutex.h>
#include <linux/sysfs.h>

#include "accton-hwmon.h"

/* The CPLD that carries the supplies' status, reached through its module. */
#define ACCTON_PSU_CPLD_ADDR		0x60

#define ACCTON_PSU_EEPROM_RETRIES	5
#define ACCTON_PSU_EEPROM_RETRY_DELAY_MS 10

#define ACCTON_PSU_MODEL_MAX		16
#define ACCTON_PSU_SERIAL_LEN		18
#define ACCTON_PSU_FAN_DIR_LEN		3

enum accton_psu_attr {
	ACCTON_PSU_PRESENT,
	ACCTON_PSU_POWER_GOOD,
	ACCTON_PSU_MODEL_NAME,
	ACCTON_PSU_SERIAL_NUMBER,
	ACCTON_PSU_FAN_DIR,
};

struct accton_psu {
	struct accton_hwmon hw;		/* index: PSU 0 or 1 */
	bool status_valid;		/* cpld_status is from the last refresh */
	u8 cpld_status;
	char model_name[ACCTON_PSU_MODEL_MAX + 1];
	char serial_number[ACCTON_PSU_SERIAL_LEN + 1];
	char fan_dir[ACCTON_PSU_FAN_DIR_LEN + 1];
	int model_err;			/* why model_name is empty, or 0 */
	int serial_err;			/* why serial_number is empty, or 0 */
	int type;			/* the board's model of the supply */
};

static_assert(offsetof(struct accton_psu, hw) == 0);

struct accton_psu_desc {
	struct accton_hwmon_desc hw;
	const char *name;		/* for the log */
	int (*cpld_read)(unsigned short cpld_addr, u8 reg);
	u8 status_reg;
	/* bits of PSU 0 and 1 in the status register; presence is active low */
	u8 present_bit[2];
	u8 power_good_bit[2];
	/* read the EEPROM of a present supply, not only of a powered one */
	bool eeprom_when_present;
	/* the old wording of the failed status read in the log */
	bool cpld_err_parenthesised;
	bool has_fan_dir;
	/* Fills the texts; an error leaves the snapshot invalid. */
	int (*eeprom_get)(struct i2c_client *client, struct accton_psu *data);
};

static inline const struct accton_psu_desc *
accton_psu_desc(const struct accton_psu *data)
{
	return container_of(data->hw.desc, struct accton_psu_desc, hw);
}

static inline bool accton_psu_present(const struct accton_psu *data)
{
	u8 bit = accton_psu_desc(data)->present_bit[data->hw.index];

	return !(data->cpld_status & BIT(bit));
}

static inline bool accton_psu_power_good(const struct accton_psu *data)
{
	u8 bit = accton_psu_desc(data)->power_good_bit[data->hw.index];

	return data->cpld_status & BIT(bit);
}

/* A block of len bytes at offset; a short block counts as a failed attempt. */
static inline int accton_psu_eeprom_read(const struct i2c_client *client,
					 u8 offset, u8 *buf, u8 len)
{
	int ret = -EIO;
	int i;

	for (i = 0; i < ACCTON_PSU_EEPROM_RETRIES; i++) {
		ret = i2c_smbus_read_i2c_block_data(client, offset, len, buf);
		if (ret == len)
			return 0;
		if (ret >= 0)
			ret = -EIO;
		msleep(ACCTON_PSU_EEPROM_RETRY_DELAY_MS);
	}
	return ret;
}

static inline void accton_psu_update_device(struct i2c_client *client,
					    struct accton_psu *data)
{
	const struct accton_psu_desc *desc = accton_psu_desc(data);
	bool eeprom_due;
	int status;

	lockdep_assert_held(&data->hw.update_lock);
	if (accton_snapshot_current(data->hw.valid, data->hw.last_updated))
		return;

	dev_dbg(&client->dev, "Starting %s update\n", desc->name);
	data->hw.valid = false;
	data->status_valid = false;

	status = desc->cpld_read(ACCTON_PSU_CPLD_ADDR, desc->status_reg);
	if (status < 0) {
		if (desc->cpld_err_parenthesised)
			dev_dbg(&client->dev, "cpld reg (0x%x) err %d\n",
				ACCTON_PSU_CPLD_ADDR, status);
		else
			dev_dbg(&client->dev, "cpld reg 0x%x err %d\n",
				ACCTON_PSU_CPLD_ADDR, status);
		return;
	}
	data->cpld_status = status;
	data->status_valid = true;
	data->model_name[0] = '\0';
	data->serial_number[0] = '\0';
	data->fan_dir[0] = '\0';
	data->model_err = 0;
	data->serial_err = 0;

	eeprom_due = desc->eeprom_when_present ? accton_psu_present(data) :
						 accton_psu_power_good(data);
	if (eeprom_due && desc->eeprom_get(client, data))
		return;

	data->hw.last_updated = jiffies;
	data->hw.valid = true;
}

static inline ssize_t accton_psu_show(struct device *dev,
				      struct device_attribute *da, char *buf)
{
	struct i2c_client *client = to_i2c_client(dev);
	struct accton_psu *data = i2c_get_clientdata(client);
	int nr = to_sensor_dev_attr(da)->index;
	ssize_t ret;

	mutex_lock(&data->hw.update_lock);
	accton_psu_update_device(client, data);
	if (!data->status_valid) {
		ret = -EIO;
		goto out;
	}
	switch (nr) {
	case ACCTON_PSU_PRESENT:
		ret = sysfs_emit(buf, "%d\n", accton_psu_present(data));
		break;
	case ACCTON_PSU_POWER_GOOD:
		ret = sysfs_emit(buf, "%d\n", accton_psu_power_good(data));
		break;
	default:
		if (!data->hw.valid)
			ret = -EIO;
		else if (nr == ACCTON_PSU_MODEL_NAME)
			ret = data->model_err ?:
			      sysfs_emit(buf, "%s\n", data->model_name);
		else if (nr == ACCTON_PSU_SERIAL_NUMBER)
			ret = data->serial_err ?:
			      sysfs_emit(buf, "%s\n", data->serial_number);
		else
			ret = sysfs_emit(buf, "%s\n", data->fan_dir);
		break;
	}
out:
	mutex_unlock(&data->hw.update_lock);
	return ret;
}

static SENSOR_DEVICE_ATTR(psu_present, 0444, accton_psu_show, NULL,
			  ACCTON_PSU_PRESENT);
static SENSOR_DEVICE_ATTR(psu_power_good, 0444, accton_psu_show, NULL,
			  ACCTON_PSU_POWER_GOOD);
static SENSOR_DEVICE_ATTR(psu_model_name, 0444, accton_psu_show, NULL,
			  ACCTON_PSU_MODEL_NAME);
static SENSOR_DEVICE_ATTR(psu_serial_number, 0444, accton_psu_show, NULL,
			  ACCTON_PSU_SERIAL_NUMBER);
static SENSOR_DEVICE_ATTR(psu_fan_dir, 0444, accton_psu_show, NULL,
			  ACCTON_PSU_FAN_DIR);

static struct attribute *accton_psu_attrs[] = {
	&sensor_dev_attr_psu_present.dev_attr.attr,
	&sensor_dev_attr_psu_power_good.dev_attr.attr,
	&sensor_dev_attr_psu_model_name.dev_attr.attr,
	&sensor_dev_attr_psu_serial_number.dev_attr.attr,
	&sensor_dev_attr_psu_fan_dir.dev_attr.attr,
	NULL
};

static umode_t accton_psu_attr_visible(struct kobject *kobj,
				       struct attribute *attr, int n)
{
	const struct accton_psu *data = dev_get_drvdata(kobj_to_dev(kobj));

	if (attr == &sensor_dev_attr_psu_fan_dir.dev_attr.attr &&
	    !accton_psu_desc(data)->has_fan_dir)
		return 0;
	return attr->mode;
}

static const struct attribute_group accton_psu_group = {
	.attrs = accton_psu_attrs,
	.is_visible = accton_psu_attr_visible,
};

#define ACCTON_PSU_DESC_HW(functionality_) {				\
	.functionality = (functionality_),				\
	.size = sizeof(struct accton_psu),				\
	.group = &accton_psu_group,					\
	.kind = "psu",							\
}

#endif
