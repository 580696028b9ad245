// SPDX-License-Identifier: GPL-2.0
/*
 * Register access to the I2C CPLDs of Delta switches.
 *
 * Each bound "cpld" device offers a register window in sysfs: a register
 * number in "addr" (shared by every CPLD) and its value in "data".  Other
 * drivers reach the CPLDs by bus number and address through dnicpld_read()
 * and dnicpld_write().
 */

#include <linux/ctype.h>
#include <linux/dmi.h>
#include <linux/i2c.h>
#include <linux/i2c-mux.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/sysfs.h>

#include "dnicpld.h"

#define DNICPLD_REG_VERSION	0x01

struct cpld_client_node {
	struct i2c_client *client;
	struct list_head list;
};

struct dnicpld_chip {
	unsigned int nchans;
};

static const struct dnicpld_chip dnicpld_chips[] = {
	{ .nchans = 0 },
};

static LIST_HEAD(cpld_client_list);
static DEFINE_MUTEX(list_lock);

/* One register number for every CPLD; callers serialise addr + data. */
static u8 gReg;

/*
 * A register number or value: hexadecimal 0-0xff making up the whole
 * input, with at most one trailing white-space character.
 */
static int dnicpld_parse_byte(const char *buf, size_t count, u8 *val)
{
	char tmp[8];
	unsigned int v;
	size_t i;

	if (count && isspace(buf[count - 1]))
		count--;
	if (!count || count >= sizeof(tmp))
		return -EINVAL;
	for (i = 0; i < count; i++)
		if (isspace(buf[i]))
			return -EINVAL;
	memcpy(tmp, buf, count);
	tmp[count] = '\0';
	if (kstrtouint(tmp, 16, &v) || v > 0xff)
		return -EINVAL;
	*val = v;
	return 0;
}

static ssize_t version_show(struct device *dev, struct device_attribute *attr,
			    char *buf)
{
	int ret = i2c_smbus_read_byte_data(to_i2c_client(dev),
					   DNICPLD_REG_VERSION);

	if (ret < 0)
		return ret;
	return sprintf(buf, "%d\n", ret);
}

static ssize_t addr_show(struct device *dev, struct device_attribute *attr,
			 char *buf)
{
	return sprintf(buf, "0x%x\n", READ_ONCE(gReg));
}

static ssize_t addr_store(struct device *dev, struct device_attribute *attr,
			  const char *buf, size_t count)
{
	u8 reg;

	/* The platform library only checks for failure: keep its -1. */
	if (dnicpld_parse_byte(buf, count, &reg))
		return -EPERM;
	WRITE_ONCE(gReg, reg);
	return count;
}

static ssize_t data_show(struct device *dev, struct device_attribute *attr,
			 char *buf)
{
	int ret = i2c_smbus_read_byte_data(to_i2c_client(dev), READ_ONCE(gReg));

	if (ret < 0)
		return ret;
	return sprintf(buf, "0x%x\n", ret);
}

static ssize_t data_store(struct device *dev, struct device_attribute *attr,
			  const char *buf, size_t count)
{
	u8 val;
	int ret;

	if (dnicpld_parse_byte(buf, count, &val))
		return -EPERM;
	mutex_lock(&list_lock);
	ret = i2c_smbus_write_byte_data(to_i2c_client(dev), READ_ONCE(gReg),
					val);
	mutex_unlock(&list_lock);
	return ret < 0 ? ret : count;
}

/* For root alone: a read of data is a bus transfer, addr selects it. */
static DEVICE_ATTR_ADMIN_RW(addr);
static DEVICE_ATTR_ADMIN_RW(data);
static DEVICE_ATTR(version, 0600, version_show, NULL);

static struct attribute *dnicpld_attrs[] = {
	&dev_attr_version.attr,
	&dev_attr_data.attr,
	&dev_attr_addr.attr,
	NULL
};
ATTRIBUTE_GROUPS(dnicpld);

/* Caller holds list_lock. */
static struct i2c_client *dnicpld_find(int bus, u16 addr)
{
	struct cpld_client_node *node;

	list_for_each_entry(node, &cpld_client_list, list)
		if (i2c_adapter_id(node->client->adapter) == bus &&
		    node->client->addr == addr)
			return node->client;
	return NULL;
}

int dnicpld_read(int bus, u16 addr, u8 reg)
{
	struct i2c_client *client;
	int ret = -EPERM;

	mutex_lock(&list_lock);
	client = dnicpld_find(bus, addr);
	if (client)
		ret = i2c_smbus_read_byte_data(client, reg);
	mutex_unlock(&list_lock);
	return ret;
}
EXPORT_SYMBOL_GPL(dnicpld_read);

int dnicpld_write(int bus, u16 addr, u8 reg, u8 value)
{
	struct i2c_client *client;
	int ret = -EIO;

	mutex_lock(&list_lock);
	client = dnicpld_find(bus, addr);
	if (client)
		ret = i2c_smbus_write_byte_data(client, reg, value);
	mutex_unlock(&list_lock);
	return ret;
}
EXPORT_SYMBOL_GPL(dnicpld_write);

static const struct dmi_system_id dnicpld_dmi_delta[] = {
	{
		.matches = { DMI_MATCH(DMI_BOARD_VENDOR, "DELTA") },
	},
	{ }
};

int platform_cpld(void)
{
	return dmi_check_system(dnicpld_dmi_delta);
}
EXPORT_SYMBOL_GPL(platform_cpld);

static int dnicpld_mux_select(struct i2c_mux_core *muxc, u32 chan)
{
	return 0;
}

static int dnicpld_probe(struct i2c_client *client)
{
	const struct i2c_device_id *id = i2c_client_get_device_id(client);
	const struct dnicpld_chip *chip = &dnicpld_chips[id->driver_data];
	struct cpld_client_node *node;
	struct i2c_mux_core *muxc;

	if (!i2c_check_functionality(client->adapter,
				     I2C_FUNC_SMBUS_READ_BYTE |
				     I2C_FUNC_SMBUS_WRITE_BYTE))
		return -ENODEV;

	muxc = i2c_mux_alloc(client->adapter, &client->dev, chip->nchans,
			     sizeof(*node), 0, dnicpld_mux_select, NULL);
	if (!muxc)
		return -ENOMEM;
	i2c_set_clientdata(client, muxc);
	dev_info(&client->dev,
		 "registered %d multiplexed busses for I2C mux %s\n",
		 chip->nchans, client->name);

	/* The node lives in the mux core's private area: nothing to fail. */
	node = i2c_mux_priv(muxc);
	node->client = client;
	mutex_lock(&list_lock);
	list_add_tail(&node->list, &cpld_client_list);
	mutex_unlock(&list_lock);
	return 0;
}

static void dnicpld_remove(struct i2c_client *client)
{
	struct i2c_mux_core *muxc = i2c_get_clientdata(client);
	struct cpld_client_node *node = i2c_mux_priv(muxc);

	i2c_mux_del_adapters(muxc);
	mutex_lock(&list_lock);
	list_del(&node->list);
	mutex_unlock(&list_lock);
}

static const struct i2c_device_id dnicpld_id[] = {
	{ "cpld", 0 },
	{ }
};
MODULE_DEVICE_TABLE(i2c, dnicpld_id);

static struct i2c_driver dnicpld_driver = {
	.driver = {
		.name = "cpld",
		.dev_groups = dnicpld_groups,
	},
	.probe = dnicpld_probe,
	.remove = dnicpld_remove,
	.id_table = dnicpld_id,
};
module_i2c_driver(dnicpld_driver);

MODULE_DESCRIPTION("Delta I2C CPLD register access");
MODULE_LICENSE("GPL");
