// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * CPLDs of the Accton AS7726-32X: version, the transceiver signals of the
 * front ports, and register access for the board's PSU and LED drivers.
 *
 * CPLD 1 carries the signals of all 34 front ports, CPLDs 2 and 3 only
 * their version. The devices are created by the platform's
 * start-up; nothing is detected.
 */

#include <linux/delay.h>
#include <linux/device.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/sysfs.h>

#include "as7726-cpld.h"

#define CPLD_RETRIES		10
#define CPLD_RETRY_DELAY_MS	60

#define CPLD_REG_VERSION	0x01

enum cpld_index { CPLD1, CPLD2, CPLD3 };

enum port_signal {
	SIG_PRESENT,
	SIG_TX_DISABLE,
	SIG_RX_LOS,
};

struct signal_desc {
	const char *fmt;
	bool active_low;	/* the register bit is 0 when the signal is on */
	bool writable;
};

static const struct signal_desc signals[] = {
	[SIG_PRESENT]	 = { "module_present_%u", true, false },
	[SIG_TX_DISABLE] = { "module_tx_disable_%u", false, true },
	[SIG_RX_LOS]	 = { "module_rx_los_%u", false, false },
};

/* Ports first..last of a row are bits shift.. of one register. */
struct port_row {
	u8 cpld;
	u8 signal;
	u8 first;
	u8 last;
	u8 reg;
	u8 shift;
};

static const struct port_row port_rows[] = {
	{ CPLD1, SIG_PRESENT,	 1,  8, 0x30, 0 },
	{ CPLD1, SIG_PRESENT,	 9, 16, 0x31, 0 },
	{ CPLD1, SIG_PRESENT,	17, 24, 0x32, 0 },
	{ CPLD1, SIG_PRESENT,	25, 32, 0x33, 0 },
	{ CPLD1, SIG_PRESENT,	33, 34, 0x50, 0 },
	{ CPLD1, SIG_TX_DISABLE, 33, 34, 0x49, 0 },
	{ CPLD1, SIG_RX_LOS,	33, 34, 0x50, 2 },
};

struct port_attr {
	struct device_attribute dev_attr;
	const struct port_row *row;
	u8 bit;
};

#define to_port_attr(a) container_of(a, struct port_attr, dev_attr)

struct as7726_cpld_data {
	struct i2c_client *client;
	struct list_head node;		/* in cpld_client_list */
	u32 index;
	struct mutex update_lock;	/* serialises attribute transfers */
	struct attribute_group group;
};

/* Probed CPLDs, newest first, for the exported register access. */
static LIST_HEAD(cpld_client_list);
static DEFINE_MUTEX(list_lock);

static int cpld_read(struct i2c_client *client, u8 reg)
{
	int ret = -EIO;
	int i;

	for (i = 0; i < CPLD_RETRIES; i++) {
		ret = i2c_smbus_read_byte_data(client, reg);
		if (ret >= 0)
			return ret;
		msleep(CPLD_RETRY_DELAY_MS);
	}
	return ret;
}

static int cpld_write(struct i2c_client *client, u8 reg, u8 value)
{
	int ret = -EIO;
	int i;

	for (i = 0; i < CPLD_RETRIES; i++) {
		ret = i2c_smbus_write_byte_data(client, reg, value);
		if (ret >= 0)
			return 0;
		msleep(CPLD_RETRY_DELAY_MS);
	}
	return ret;
}

/* Reads registers in order under update_lock; stops at the first failure. */
static int cpld_read_regs(struct as7726_cpld_data *data, const u8 *regs,
			  size_t count, u8 *values)
{
	int ret = 0;
	size_t i;

	mutex_lock(&data->update_lock);
	for (i = 0; i < count; i++) {
		ret = cpld_read(data->client, regs[i]);
		if (ret < 0)
			break;
		values[i] = ret;
		ret = 0;
	}
	mutex_unlock(&data->update_lock);
	return ret;
}

static ssize_t show_status(struct device *dev, struct device_attribute *da,
			   char *buf)
{
	struct as7726_cpld_data *data = dev_get_drvdata(dev);
	struct port_attr *pa = to_port_attr(da);
	bool active_low = signals[pa->row->signal].active_low;
	int ret;

	mutex_lock(&data->update_lock);
	ret = cpld_read(data->client, pa->row->reg);
	mutex_unlock(&data->update_lock);
	if (ret < 0)
		return ret;

	return sysfs_emit(buf, "%d\n", !!(ret & BIT(pa->bit)) != active_low);
}

static ssize_t set_tx_disable(struct device *dev, struct device_attribute *da,
			   const char *buf, size_t count)
{
	struct as7726_cpld_data *data = dev_get_drvdata(dev);
	struct port_attr *pa = to_port_attr(da);
	bool active_low = signals[pa->row->signal].active_low;
	long long value;
	int ret;
	u8 reg;

	ret = kstrtoll(buf, 10, &value);
	if (ret)
		return ret;

	mutex_lock(&data->update_lock);
	ret = cpld_read(data->client, pa->row->reg);
	if (ret >= 0) {
		reg = ret;
		if ((value != 0) != active_low)
			reg |= BIT(pa->bit);
		else
			reg &= ~BIT(pa->bit);
		ret = cpld_write(data->client, pa->row->reg, reg);
	}
	mutex_unlock(&data->update_lock);

	return ret < 0 ? ret : count;
}

static ssize_t module_present_all_show(struct device *dev,
				       struct device_attribute *da, char *buf)
{
	static const u8 regs[] = { 0x30, 0x31, 0x32, 0x33, 0x50 };
	struct as7726_cpld_data *data = dev_get_drvdata(dev);
	u8 v[ARRAY_SIZE(regs)];
	int ret;

	ret = cpld_read_regs(data, regs, ARRAY_SIZE(regs), v);
	if (ret)
		return ret;
	return sysfs_emit(buf, "%.2x %.2x %.2x %.2x %.2x\n",
			  (u8)~v[0], (u8)~v[1], (u8)~v[2], (u8)~v[3],
			  ~v[4] & 0x03);
}

/* Only ports 33 and 34 report receive loss. */
static ssize_t module_rx_los_all_show(struct device *dev,
				      struct device_attribute *da, char *buf)
{
	static const u8 regs[] = { 0x50 };
	struct as7726_cpld_data *data = dev_get_drvdata(dev);
	u8 v;
	int ret;

	ret = cpld_read_regs(data, regs, ARRAY_SIZE(regs), &v);
	if (ret)
		return ret;
	return sysfs_emit(buf, "00 00 00 00 %.2x\n", (v >> 2) & 0x03);
}

static ssize_t version_show(struct device *dev, struct device_attribute *da,
			    char *buf)
{
	struct i2c_client *client = to_i2c_client(dev);
	int ret;

	ret = i2c_smbus_read_byte_data(client, CPLD_REG_VERSION);
	if (ret < 0) {
		dev_dbg(dev, "cpld(0x%x) reg(0x1) err %d\n", client->addr, ret);
		return ret;
	}
	return sysfs_emit(buf, "%d\n", ret);
}

static ssize_t access_store(struct device *dev, struct device_attribute *da,
			    const char *buf, size_t count)
{
	struct as7726_cpld_data *data = dev_get_drvdata(dev);
	unsigned int reg, value;
	int ret;

	/* At most four digits each, so that no value wraps into range. */
	if (sscanf(buf, "0x%4x 0x%4x", &reg, &value) != 2)
		return -EINVAL;
	if (reg > 0xff || value > 0xff)
		return -EINVAL;

	mutex_lock(&data->update_lock);
	ret = cpld_write(data->client, reg, value);
	mutex_unlock(&data->update_lock);

	return ret < 0 ? ret : count;
}

static DEVICE_ATTR_RO(version);
static DEVICE_ATTR_WO(access);
static DEVICE_ATTR_RO(module_present_all);
static DEVICE_ATTR_RO(module_rx_los_all);

static int cpld_add_attrs(struct as7726_cpld_data *data)
{
	struct device *dev = &data->client->dev;
	struct attribute **attrs;
	struct port_attr *pa;
	size_t ports = 0, n = 0, i;
	unsigned int p;

	for (i = 0; i < ARRAY_SIZE(port_rows); i++)
		if (port_rows[i].cpld == data->index)
			ports += port_rows[i].last - port_rows[i].first + 1;

	/* version, access, two bitmaps, the ports and the terminator */
	attrs = devm_kcalloc(dev, ports + 5, sizeof(*attrs), GFP_KERNEL);
	pa = devm_kcalloc(dev, ports, sizeof(*pa), GFP_KERNEL);
	if (!attrs || (ports && !pa))
		return -ENOMEM;

	attrs[n++] = &dev_attr_version.attr;
	attrs[n++] = &dev_attr_access.attr;
	if (data->index == CPLD1) {
		attrs[n++] = &dev_attr_module_present_all.attr;
		attrs[n++] = &dev_attr_module_rx_los_all.attr;
	}

	for (i = 0; i < ARRAY_SIZE(port_rows); i++) {
		const struct port_row *row = &port_rows[i];
		const struct signal_desc *sig = &signals[row->signal];

		if (row->cpld != data->index)
			continue;
		for (p = row->first; p <= row->last; p++, pa++) {
			sysfs_attr_init(&pa->dev_attr.attr);
			pa->dev_attr.attr.name = devm_kasprintf(dev, GFP_KERNEL,
								sig->fmt, p);
			if (!pa->dev_attr.attr.name)
				return -ENOMEM;
			pa->dev_attr.attr.mode = sig->writable ? 0644 : 0444;
			pa->dev_attr.show = show_status;
			if (sig->writable)
				pa->dev_attr.store = set_tx_disable;
			pa->row = row;
			pa->bit = row->shift + p - row->first;
			attrs[n++] = &pa->dev_attr.attr;
		}
	}

	data->group.attrs = attrs;
	return sysfs_create_group(&dev->kobj, &data->group);
}

static int as7726_cpld_probe(struct i2c_client *client)
{
	const struct i2c_device_id *id = i2c_client_get_device_id(client);
	struct as7726_cpld_data *data;
	int ret;

	if (!i2c_check_functionality(client->adapter,
				     I2C_FUNC_SMBUS_BYTE_DATA))
		return -ENODEV;

	data = devm_kzalloc(&client->dev, sizeof(*data), GFP_KERNEL);
	if (!data)
		return -ENOMEM;

	data->client = client;
	data->index = id->driver_data;
	mutex_init(&data->update_lock);
	i2c_set_clientdata(client, data);

	ret = cpld_add_attrs(data);
	if (ret)
		return ret;

	mutex_lock(&list_lock);
	list_add(&data->node, &cpld_client_list);
	mutex_unlock(&list_lock);
	return 0;
}

static void as7726_cpld_remove(struct i2c_client *client)
{
	struct as7726_cpld_data *data = i2c_get_clientdata(client);

	mutex_lock(&list_lock);
	list_del(&data->node);
	mutex_unlock(&list_lock);
	sysfs_remove_group(&client->dev.kobj, &data->group);
}

/* Register access by the board's other drivers, by CPLD address. */
static struct as7726_cpld_data *cpld_find(unsigned short cpld_addr)
{
	struct as7726_cpld_data *data;

	lockdep_assert_held(&list_lock);
	list_for_each_entry(data, &cpld_client_list, node)
		if (data->client->addr == cpld_addr)
			return data;
	return NULL;
}

int as7726_32x_cpld_read(unsigned short cpld_addr, u8 reg)
{
	struct as7726_cpld_data *data;
	int ret = -1;

	mutex_lock(&list_lock);
	data = cpld_find(cpld_addr);
	if (data)
		ret = cpld_read(data->client, reg);
	mutex_unlock(&list_lock);
	return ret;
}
EXPORT_SYMBOL(as7726_32x_cpld_read);

int as7726_32x_cpld_write(unsigned short cpld_addr, u8 reg, u8 value)
{
	struct as7726_cpld_data *data;
	int ret = -EIO;

	mutex_lock(&list_lock);
	data = cpld_find(cpld_addr);
	if (data)
		ret = cpld_write(data->client, reg, value);
	mutex_unlock(&list_lock);
	return ret;
}
EXPORT_SYMBOL(as7726_32x_cpld_write);

static const struct i2c_device_id as7726_cpld_id[] = {
	{ "as7726_32x_cpld1", CPLD1 },
	{ "as7726_32x_cpld2", CPLD2 },
	{ "as7726_32x_cpld3", CPLD3 },
	{ }
};
MODULE_DEVICE_TABLE(i2c, as7726_cpld_id);

static struct i2c_driver as7726_cpld_driver = {
	.driver = {
		.name = "as7726_32x_cpld",
	},
	.probe = as7726_cpld_probe,
	.remove = as7726_cpld_remove,
	.id_table = as7726_cpld_id,
};
module_i2c_driver(as7726_cpld_driver);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS7726-32X CPLD driver");
MODULE_LICENSE("GPL");
