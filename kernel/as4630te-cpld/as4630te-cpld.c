// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * CPLD of the Accton AS4630-54TE: version, the transceiver signals of the
 * uplink ports 49-54, the three fans, and register access for the board's
 * PSU and LED drivers. The device is created by the platform's start-up;
 * nothing is detected.
 */

#include <linux/delay.h>
#include <linux/device.h>
#include <linux/hwmon-sysfs.h>
#include <linux/i2c.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/sysfs.h>

#include "as4630te-cpld.h"

#define CPLD_RETRIES		10
#define CPLD_RETRY_DELAY_MS	60

#define CPLD_REG_VERSION	0x01

#define FAN_COUNT		3
#define FAN_REG_STATUS		0x87	/* presence bits 0-2, direction 4-6 */
#define FAN_REG_DUTY		0x1a	/* bits 0-4, steps of 6.25 % */
#define FAN_REG_DUTY2		0x1b
#define FAN_REG_SPEED(n)	(0x87 + (n))	/* fans 1-3, 114 rpm units */
#define FAN_DUTY_MASK		0x1f
#define FAN_RPM_UNIT		114
/* The snapshot serves reads for 1.5 s whatever the tick rate. */
#define FAN_SNAPSHOT_JIFFIES	(HZ + HZ / 2)


enum port_signal {
	SIG_PRESENT,
	SIG_TX_DISABLE,
	SIG_RX_LOS,
	SIG_TX_FAULT,
	SIG_LPMODE,
	SIG_RESET,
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
	[SIG_TX_FAULT]	 = { "module_tx_fault_%u", false, false },
	[SIG_LPMODE]	 = { "module_lpmode_%u", false, true },
	[SIG_RESET]	 = { "module_reset_%u", true, true },
};

/* One nibble of a register per port. */
struct port_row {
	u8 signal;
	u8 port;
	u8 reg;
	u8 bit;
};

static const struct port_row port_rows[] = {
	{ SIG_RX_LOS,     49, 0x05, 4 },
	{ SIG_RX_LOS,     50, 0x05, 0 },
	{ SIG_RX_LOS,     51, 0x06, 4 },
	{ SIG_RX_LOS,     52, 0x06, 0 },
	{ SIG_TX_FAULT,   49, 0x05, 5 },
	{ SIG_TX_FAULT,   50, 0x05, 1 },
	{ SIG_TX_FAULT,   51, 0x06, 5 },
	{ SIG_TX_FAULT,   52, 0x06, 1 },
	{ SIG_PRESENT,    49, 0x05, 6 },
	{ SIG_PRESENT,    50, 0x05, 2 },
	{ SIG_PRESENT,    51, 0x06, 6 },
	{ SIG_PRESENT,    52, 0x06, 2 },
	{ SIG_PRESENT,    53, 0x21, 0 },
	{ SIG_PRESENT,    54, 0x21, 4 },
	{ SIG_TX_DISABLE, 49, 0x05, 7 },
	{ SIG_TX_DISABLE, 50, 0x05, 3 },
	{ SIG_TX_DISABLE, 51, 0x06, 7 },
	{ SIG_TX_DISABLE, 52, 0x06, 3 },
	{ SIG_LPMODE,     53, 0x21, 2 },
	{ SIG_LPMODE,     54, 0x21, 6 },
	{ SIG_RESET,      53, 0x21, 3 },
	{ SIG_RESET,      54, 0x21, 7 },
};

/* Registers of the fan snapshot, in reading order. */
static const u8 fan_reg[] = {
	FAN_REG_STATUS, FAN_REG_DUTY,
	FAN_REG_SPEED(1), FAN_REG_SPEED(2), FAN_REG_SPEED(3),
};

enum fan_value {
	FAN_PRESENT,
	FAN_DIRECTION,
	FAN_SPEED_RPM,
	FAN_FAULT,
	FAN_DUTY,
};

struct port_attr {
	struct device_attribute dev_attr;
	const struct port_row *row;
};

#define to_port_attr(a) container_of(a, struct port_attr, dev_attr)

struct as4630te_cpld_data {
	struct i2c_client *client;
	struct list_head node;		/* in cpld_client_list */
	u32 index;			/* always 0: one CPLD */
	struct mutex update_lock;	/* serialises attribute transfers */
	struct attribute_group group;
	/* fan snapshot, under update_lock */
	bool valid;
	unsigned long last_updated;	/* jiffies */
	u8 reg_val[ARRAY_SIZE(fan_reg)];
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
static int cpld_read_regs(struct as4630te_cpld_data *data, const u8 *regs,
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
	struct as4630te_cpld_data *data = dev_get_drvdata(dev);
	struct port_attr *pa = to_port_attr(da);
	bool active_low = signals[pa->row->signal].active_low;
	int ret;

	mutex_lock(&data->update_lock);
	ret = cpld_read(data->client, pa->row->reg);
	mutex_unlock(&data->update_lock);
	if (ret < 0)
		return ret;

	return sysfs_emit(buf, "%d\n", !!(ret & BIT(pa->row->bit)) != active_low);
}

static ssize_t set_control(struct device *dev, struct device_attribute *da,
			   const char *buf, size_t count)
{
	struct as4630te_cpld_data *data = dev_get_drvdata(dev);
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
			reg |= BIT(pa->row->bit);
		else
			reg &= ~BIT(pa->row->bit);
		ret = cpld_write(data->client, pa->row->reg, reg);
	}
	mutex_unlock(&data->update_lock);

	return ret < 0 ? ret : count;
}

/*
 * One byte, bit k for port 49 + k, gathered from the nibbles of the rows of
 * one signal; the registers are read in table order.
 */
static ssize_t port_bitmap_show(struct as4630te_cpld_data *data,
				enum port_signal signal, char *buf)
{
	bool active_low = signals[signal].active_low;
	u8 regs[ARRAY_SIZE(port_rows)], v[ARRAY_SIZE(port_rows)];
	size_t nregs = 0, i, r;
	u8 bitmap = 0;
	int ret;

	for (i = 0; i < ARRAY_SIZE(port_rows); i++) {
		if (port_rows[i].signal != signal)
			continue;
		for (r = 0; r < nregs && regs[r] != port_rows[i].reg; r++)
			;
		if (r == nregs)
			regs[nregs++] = port_rows[i].reg;
	}
	ret = cpld_read_regs(data, regs, nregs, v);
	if (ret)
		return ret;

	for (i = 0; i < ARRAY_SIZE(port_rows); i++) {
		const struct port_row *row = &port_rows[i];

		if (row->signal != signal)
			continue;
		for (r = 0; regs[r] != row->reg; r++)
			;
		if (!!(v[r] & BIT(row->bit)) != active_low)
			bitmap |= BIT(row->port - 49);
	}
	return sysfs_emit(buf, "%.2x\n", bitmap);
}

static ssize_t module_present_all_show(struct device *dev,
				       struct device_attribute *da, char *buf)
{
	return port_bitmap_show(dev_get_drvdata(dev), SIG_PRESENT, buf);
}

static ssize_t module_rx_los_all_show(struct device *dev,
				      struct device_attribute *da, char *buf)
{
	return port_bitmap_show(dev_get_drvdata(dev), SIG_RX_LOS, buf);
}

/* Refreshes the fan snapshot when it is older than its lifetime. */
static int fan_update_device(struct as4630te_cpld_data *data)
{
	struct i2c_client *client = data->client;
	size_t i;
	int ret;

	lockdep_assert_held(&data->update_lock);
	if (data->valid &&
	    !time_after(jiffies, data->last_updated + FAN_SNAPSHOT_JIFFIES))
		return 0;

	dev_dbg(&client->dev, "Starting as4630_54te_fan update\n");
	data->valid = false;
	for (i = 0; i < ARRAY_SIZE(fan_reg); i++) {
		ret = cpld_read(client, fan_reg[i]);
		if (ret < 0) {
			dev_dbg(&client->dev, "reg 0x%x, err %d\n",
				fan_reg[i], ret);
			return -EIO;
		}
		data->reg_val[i] = ret;
	}
	data->last_updated = jiffies;
	data->valid = true;
	return 0;
}

static ssize_t fan_show_value(struct device *dev, struct device_attribute *da,
			      char *buf)
{
	struct as4630te_cpld_data *data = dev_get_drvdata(dev);
	struct sensor_device_attribute_2 *attr = to_sensor_dev_attr_2(da);
	unsigned int fan = attr->index;		/* 1-3 */
	unsigned int value;
	int ret;

	mutex_lock(&data->update_lock);
	ret = fan_update_device(data);
	if (ret)
		goto out;

	switch (attr->nr) {
	case FAN_PRESENT:
		value = !(data->reg_val[0] & BIT(fan - 1));
		break;
	case FAN_DIRECTION:
		value = !!(data->reg_val[0] & BIT(fan + 3));
		break;
	case FAN_SPEED_RPM:
		value = data->reg_val[1 + fan] * FAN_RPM_UNIT;
		break;
	case FAN_FAULT:
		value = !data->reg_val[1 + fan];
		break;
	default:	/* FAN_DUTY */
		value = (data->reg_val[1] & FAN_DUTY_MASK) * 625 / 100;
		break;
	}
	ret = sysfs_emit(buf, "%u\n", value);
out:
	mutex_unlock(&data->update_lock);
	return ret;
}

static ssize_t set_duty_cycle(struct device *dev, struct device_attribute *da,
			      const char *buf, size_t count)
{
	struct as4630te_cpld_data *data = dev_get_drvdata(dev);
	int value, ret;
	u8 code;

	ret = kstrtoint(buf, 10, &value);
	if (ret)
		return ret;
	if (value < 0 || value > 100)
		return -EINVAL;

	code = value * 100 / 625;
	mutex_lock(&data->update_lock);
	ret = cpld_write(data->client, FAN_REG_DUTY, code);
	if (!ret)
		ret = cpld_write(data->client, FAN_REG_DUTY2, code);
	data->valid = false;
	mutex_unlock(&data->update_lock);

	return ret < 0 ? ret : count;
}

#define FAN_ATTRS(n)							\
static SENSOR_DEVICE_ATTR_2(fan_present_##n, 0444, fan_show_value,	\
			    NULL, FAN_PRESENT, n);			\
static SENSOR_DEVICE_ATTR_2(fan_direction_##n, 0444, fan_show_value,	\
			    NULL, FAN_DIRECTION, n);			\
static SENSOR_DEVICE_ATTR_2(fan_speed_rpm_##n, 0444, fan_show_value,	\
			    NULL, FAN_SPEED_RPM, n);			\
static SENSOR_DEVICE_ATTR_2(fan_fault_##n, 0444, fan_show_value,	\
			    NULL, FAN_FAULT, n)

FAN_ATTRS(1);
FAN_ATTRS(2);
FAN_ATTRS(3);
static SENSOR_DEVICE_ATTR_2(fan_duty_cycle_percentage, 0644, fan_show_value,
			    set_duty_cycle, FAN_DUTY, 0);

#define FAN_ATTR_REFS(n)					\
	&sensor_dev_attr_fan_present_##n.dev_attr.attr,		\
	&sensor_dev_attr_fan_direction_##n.dev_attr.attr,	\
	&sensor_dev_attr_fan_speed_rpm_##n.dev_attr.attr,	\
	&sensor_dev_attr_fan_fault_##n.dev_attr.attr

static struct attribute *fan_attrs[] = {
	FAN_ATTR_REFS(1),
	FAN_ATTR_REFS(2),
	FAN_ATTR_REFS(3),
	&sensor_dev_attr_fan_duty_cycle_percentage.dev_attr.attr,
};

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
	struct as4630te_cpld_data *data = dev_get_drvdata(dev);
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

static int cpld_add_attrs(struct as4630te_cpld_data *data)
{
	struct device *dev = &data->client->dev;
	size_t ports = ARRAY_SIZE(port_rows), n = 0, i;
	struct attribute **attrs;
	struct port_attr *pa;

	/* version, access, two bitmaps, ports, fans and the terminator */
	attrs = devm_kcalloc(dev, 4 + ports + ARRAY_SIZE(fan_attrs) + 1,
			     sizeof(*attrs), GFP_KERNEL);
	pa = devm_kcalloc(dev, ports, sizeof(*pa), GFP_KERNEL);
	if (!attrs || !pa)
		return -ENOMEM;

	attrs[n++] = &dev_attr_version.attr;
	attrs[n++] = &dev_attr_access.attr;
	attrs[n++] = &dev_attr_module_present_all.attr;
	attrs[n++] = &dev_attr_module_rx_los_all.attr;

	for (i = 0; i < ports; i++, pa++) {
		const struct port_row *row = &port_rows[i];
		const struct signal_desc *sig = &signals[row->signal];

		sysfs_attr_init(&pa->dev_attr.attr);
		pa->dev_attr.attr.name = devm_kasprintf(dev, GFP_KERNEL,
							sig->fmt, row->port);
		if (!pa->dev_attr.attr.name)
			return -ENOMEM;
		pa->dev_attr.attr.mode = sig->writable ? 0644 : 0444;
		pa->dev_attr.show = show_status;
		if (sig->writable)
			pa->dev_attr.store = set_control;
		pa->row = row;
		attrs[n++] = &pa->dev_attr.attr;
	}
	for (i = 0; i < ARRAY_SIZE(fan_attrs); i++)
		attrs[n++] = fan_attrs[i];

	data->group.attrs = attrs;
	return sysfs_create_group(&dev->kobj, &data->group);
}

static int as4630te_cpld_probe(struct i2c_client *client)
{
	struct as4630te_cpld_data *data;
	int ret;

	if (!i2c_check_functionality(client->adapter,
				     I2C_FUNC_SMBUS_BYTE_DATA))
		return -ENODEV;

	data = devm_kzalloc(&client->dev, sizeof(*data), GFP_KERNEL);
	if (!data)
		return -ENOMEM;

	data->client = client;
	data->index = 0;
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

static void as4630te_cpld_remove(struct i2c_client *client)
{
	struct as4630te_cpld_data *data = i2c_get_clientdata(client);

	mutex_lock(&list_lock);
	list_del(&data->node);
	mutex_unlock(&list_lock);
	sysfs_remove_group(&client->dev.kobj, &data->group);
}

/* Register access by the board's other drivers, by CPLD address. */
static struct as4630te_cpld_data *cpld_find(unsigned short cpld_addr)
{
	struct as4630te_cpld_data *data;

	lockdep_assert_held(&list_lock);
	list_for_each_entry(data, &cpld_client_list, node)
		if (data->client->addr == cpld_addr)
			return data;
	return NULL;
}

int as4630_54te_cpld_read(unsigned short cpld_addr, u8 reg)
{
	struct as4630te_cpld_data *data;
	int ret = -1;

	mutex_lock(&list_lock);
	data = cpld_find(cpld_addr);
	if (data)
		ret = cpld_read(data->client, reg);
	mutex_unlock(&list_lock);
	return ret;
}
EXPORT_SYMBOL(as4630_54te_cpld_read);

int as4630_54te_cpld_write(unsigned short cpld_addr, u8 reg, u8 value)
{
	struct as4630te_cpld_data *data;
	int ret = -EIO;

	mutex_lock(&list_lock);
	data = cpld_find(cpld_addr);
	if (data)
		ret = cpld_write(data->client, reg, value);
	mutex_unlock(&list_lock);
	return ret;
}
EXPORT_SYMBOL(as4630_54te_cpld_write);

static const struct i2c_device_id as4630te_cpld_id[] = {
	{ "as4630_54te_cpld", 0 },
	{ }
};
MODULE_DEVICE_TABLE(i2c, as4630te_cpld_id);

static struct i2c_driver as4630te_cpld_driver = {
	.driver = {
		.name = "as4630_54te_cpld",
	},
	.probe = as4630te_cpld_probe,
	.remove = as4630te_cpld_remove,
	.id_table = as4630te_cpld_id,
};
module_i2c_driver(as4630te_cpld_driver);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS4630-54TE CPLD driver");
MODULE_LICENSE("GPL");
