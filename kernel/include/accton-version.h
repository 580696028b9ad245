/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * The version attribute of the Accton CPLDs, fan controller included:
 * register 0x01, read once on every show.
 */
#ifndef ACCTON_VERSION_H
#define ACCTON_VERSION_H

#include <linux/device.h>
#include <linux/i2c.h>
#include <linux/sysfs.h>

#define ACCTON_CPLD_REG_VERSION		0x01

static inline ssize_t version_show(struct device *dev,
				   struct device_attribute *da, char *buf)
{
	struct i2c_client *client = to_i2c_client(dev);
	int ret;

	ret = i2c_smbus_read_byte_data(client, ACCTON_CPLD_REG_VERSION);
	if (ret < 0) {
		dev_dbg(dev, "cpld(0x%x) reg(0x1) err %d\n", client->addr, ret);
		return ret;
	}
	return sysfs_emit(buf, "%d\n", ret);
}

#endif
