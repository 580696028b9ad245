// SPDX-License-Identifier: GPL-2.0
/*
 * Delta AG5648 transceiver signals and EEPROM channel buses.
 *
 * Port presence, low-power and reset signals live in the master and slave
 * CPLDs on bus 2; the attributes act on one selected port at a time.  The
 * transceiver EEPROMs hang off bus 4 behind a channel select in the master
 * CPLD, offered here as the buses 10-63 (port p on bus p + 9).
 */

#include <linux/hwmon.h>
#include <linux/i2c.h>
#include <linux/i2c-mux.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/sysfs.h>

#include "dnicpld.h"

// Exposes transceiver signals as sysfs files on the I2C client, and a channel select register as
// 54 further I2C buses. A port is written to sfp_select_port first; the presence, low-power and
// reset files then act on it. The selection is one module-wide variable, so it is shared by every
// user of the files. The EEPROM buses do not depend on it: the mux callbacks write the channel
// before a transfer and clear it afterwards.
#define AG5648_CPLD_BUS		2
#define AG5648_CPLD_MASTER	0x35
#define AG5648_CPLD_SLAVE	0x39

#define AG5648_REG_QSFP_LPMODE	0x11
#define AG5648_REG_QSFP_PRESENT	0x12
#define AG5648_REG_QSFP_RESET	0x13
#define AG5648_REG_CHAN_SELECT	0x18

#define AG5648_NUM_PORTS	54
#define AG5648_FIRST_QSFP	49
#define AG5648_BUS_OFFSET	9

struct ag5648_sfp_data {
	struct device *hwmon_dev;
	kernel_ulong_t kind;
};

/* One selection for every user; the platform library serialises. */
static int sfp_port_data;

// One row covers a run of ports whose presence bits follow each other in one register, with
// first_port at first_bit. Port 46 falls in the row 45-48, so it is bit 46 - 45 + 4 = 5 of master
// register 0x09.
struct ag5648_presence {
	u8 first_port;
	u8 last_port;
	u8 cpld;
	u8 reg;
	u8 first_bit;
};

// The row order is also the byte order of sfp_is_present_all, whose format string is written for
// exactly eight rows; a change here has to be made there too.
static const struct ag5648_presence ag5648_presence_map[] = {
	{  1,  8, AG5648_CPLD_SLAVE,  0x08, 0 },
	{  9, 16, AG5648_CPLD_SLAVE,  0x09, 0 },
	{ 17, 24, AG5648_CPLD_SLAVE,  0x0a, 0 },
	{ 25, 32, AG5648_CPLD_SLAVE,  0x0b, 0 },
	{ 33, 36, AG5648_CPLD_SLAVE,  0x0c, 0 },
	{ 37, 44, AG5648_CPLD_MASTER, 0x08, 0 },
	{ 45, 48, AG5648_CPLD_MASTER, 0x09, 4 },
	{ 49, 54, AG5648_CPLD_MASTER, AG5648_REG_QSFP_PRESENT, 0 },
};

static int ag5648_cpld_read(u16 cpld, u8 reg)
{
	int ret = dnicpld_read(AG5648_CPLD_BUS, cpld, reg);

	/* -1 is how dnicpld_read() reports a CPLD that is not bound. */
	return ret == -1 ? -ENODEV : ret;
}

static bool ag5648_port_is_qsfp(int port)
{
	return port >= AG5648_FIRST_QSFP && port <= AG5648_NUM_PORTS;
}

/* Bit of a QSFP control register, or @def for a port without one. */
static ssize_t ag5648_show_qsfp_bit(char *buf, u8 reg, int def)
{
	// One copy serves both the range check and the shift, so a port selected meanwhile cannot make
	// the shift negative.
	int port = READ_ONCE(sfp_port_data);
	int val;

	if (!ag5648_port_is_qsfp(port))
		return sprintf(buf, "%d\n", def);
	val = ag5648_cpld_read(AG5648_CPLD_MASTER, reg);
	if (val < 0)
		return val;
	return sprintf(buf, "%d\n", (val >> (port - AG5648_FIRST_QSFP)) & 1);
}

static ssize_t ag5648_store_qsfp_bit(const char *buf, size_t count, u8 reg)
{
	int port = READ_ONCE(sfp_port_data);
	int val, on, ret;
	u8 mask;

	ret = kstrtoint(buf, 10, &on);
	if (ret)
		return ret;
	// Other ports have no such bit, so the write is accepted and dropped without touching the
	// CPLD. This comes before the check for 0 or 1: with port 10 selected 7 is taken, with port 50
	// it gives -EINVAL.
	if (!ag5648_port_is_qsfp(port))
		return count;
	if (on != 0 && on != 1)
		return -EINVAL;
	mask = BIT(port - AG5648_FIRST_QSFP);
	// The register holds the bits of all six QSFP ports, so it is read first and only one bit is
	// changed. Switching on port 51 gives mask 0x04 and turns 0x30 into 0x34.
	val = ag5648_cpld_read(AG5648_CPLD_MASTER, reg);
	if (val < 0)
		return -EIO;
	val = on ? val | mask : val & ~mask;
	if (dnicpld_write(AG5648_CPLD_BUS, AG5648_CPLD_MASTER, reg, val))
		return -EIO;
	return count;
}

static ssize_t sfp_select_port_show(struct device *dev,
				    struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", READ_ONCE(sfp_port_data));
}

static ssize_t sfp_select_port_store(struct device *dev,
				     struct device_attribute *attr,
				     const char *buf, size_t count)
{
	int port, ret;

	ret = kstrtoint(buf, 10, &port);
	if (ret)
		return ret;
	// No range is enforced here, as the handlers check the port themselves. With 0 (the value at
	// load) or 60 selected, presence reads 1, low-power 0 and reset 1.
	WRITE_ONCE(sfp_port_data, port);
	return count;
}

static ssize_t sfp_is_present_show(struct device *dev,
				   struct device_attribute *attr, char *buf)
{
	int port = READ_ONCE(sfp_port_data);
	const struct ag5648_presence *p;
	int i, val, bit;

	for (i = 0; i < ARRAY_SIZE(ag5648_presence_map); i++) {
		p = &ag5648_presence_map[i];
		if (port < p->first_port || port > p->last_port)
			continue;
		val = ag5648_cpld_read(p->cpld, p->reg);
		if (val < 0)
			return val;
		bit = port - p->first_port + p->first_bit;
		return sprintf(buf, "%d\n", (val >> bit) & 1);
	}
	return sprintf(buf, "1\n");
}

// Prints whole registers whatever port is selected, so bits outside the table show up too, such as
// bits 0-3 of the seventh byte. Printing waits for all reads: one failure gives an error and no
// partial line.
static ssize_t sfp_is_present_all_show(struct device *dev,
				       struct device_attribute *attr, char *buf)
{
	int val[ARRAY_SIZE(ag5648_presence_map)];
	int i;

	for (i = 0; i < ARRAY_SIZE(ag5648_presence_map); i++) {
		val[i] = ag5648_cpld_read(ag5648_presence_map[i].cpld,
					  ag5648_presence_map[i].reg);
		if (val[i] < 0)
			return val[i];
	}
	return sprintf(buf, "%02X %02X %02X %02X %02X %02X %02X %02X\n",
		       val[0], val[1], val[2], val[3], val[4], val[5], val[6],
		       val[7]);
}

static ssize_t sfp_lp_mode_show(struct device *dev,
				struct device_attribute *attr, char *buf)
{
	return ag5648_show_qsfp_bit(buf, AG5648_REG_QSFP_LPMODE, 0);
}

static ssize_t sfp_lp_mode_store(struct device *dev,
				 struct device_attribute *attr,
				 const char *buf, size_t count)
{
	return ag5648_store_qsfp_bit(buf, count, AG5648_REG_QSFP_LPMODE);
}

static ssize_t sfp_reset_show(struct device *dev,
			      struct device_attribute *attr, char *buf)
{
	return ag5648_show_qsfp_bit(buf, AG5648_REG_QSFP_RESET, 1);
}

static ssize_t sfp_reset_store(struct device *dev,
			       struct device_attribute *attr,
			       const char *buf, size_t count)
{
	return ag5648_store_qsfp_bit(buf, count, AG5648_REG_QSFP_RESET);
}

static DEVICE_ATTR_RW(sfp_select_port);
static DEVICE_ATTR_RO(sfp_is_present);
static DEVICE_ATTR_RO(sfp_is_present_all);
static DEVICE_ATTR_RW(sfp_lp_mode);
static DEVICE_ATTR_RW(sfp_reset);

static struct attribute *ag5648_sfp_attrs[] = {
	&dev_attr_sfp_select_port.attr,
	&dev_attr_sfp_is_present.attr,
	&dev_attr_sfp_is_present_all.attr,
	&dev_attr_sfp_lp_mode.attr,
	&dev_attr_sfp_reset.attr,
	NULL
};
// Used as the driver's dev_groups: the driver core adds the files after a successful probe and
// removes them before remove() runs.
ATTRIBUTE_GROUPS(ag5648_sfp);

// The channel id is the port number, 1-54, as probe() passes it, and goes into the register
// unchanged. That leaves 0 for deselect.
static int ag5648_sfp_mux_select(struct i2c_mux_core *muxc, u32 chan)
{
	return dnicpld_write(AG5648_CPLD_BUS, AG5648_CPLD_MASTER,
			     AG5648_REG_CHAN_SELECT, chan);
}

static int ag5648_sfp_mux_deselect(struct i2c_mux_core *muxc, u32 chan)
{
	return dnicpld_write(AG5648_CPLD_BUS, AG5648_CPLD_MASTER,
			     AG5648_REG_CHAN_SELECT, 0);
}

static int ag5648_sfp_probe(struct i2c_client *client)
{
	const struct i2c_device_id *id = i2c_client_get_device_id(client);
	struct device *dev = &client->dev;
	struct ag5648_sfp_data *data;
	struct i2c_mux_core *muxc;
	int i, ret;

	if (!i2c_check_functionality(client->adapter,
				     I2C_FUNC_SMBUS_I2C_BLOCK)) {
		dev_err(dev, "failed func\n");
		return -EIO;
	}

	/* The select reaches bus 2 itself, so bus 4 must stay unlocked. */
	muxc = i2c_mux_alloc(client->adapter, dev, AG5648_NUM_PORTS,
			     sizeof(*data), I2C_MUX_LOCKED,
			     ag5648_sfp_mux_select, ag5648_sfp_mux_deselect);
	if (!muxc)
		return -ENOMEM;
	// The private data lies inside the device-managed mux allocation, so the error returns below
	// free nothing by hand.
	data = i2c_mux_priv(muxc);
	data->kind = id->driver_data;
	i2c_set_clientdata(client, muxc);
	dev_info(dev, "chip found\n");

	data->hwmon_dev = devm_hwmon_device_register_with_groups(dev,
								 "ag5648_sfp",
								 NULL, NULL);
	if (IS_ERR(data->hwmon_dev))
		return PTR_ERR(data->hwmon_dev);

	// Port 1 becomes bus 10 and port 54 bus 63. The numbers are fixed, so a number already in use
	// is an error; the buses added until then are not device-managed and have to be deleted here.
	for (i = 1; i <= AG5648_NUM_PORTS; i++) {
		ret = i2c_mux_add_adapter(muxc, AG5648_BUS_OFFSET + i, i);
		if (ret) {
			i2c_mux_del_adapters(muxc);
			return ret;
		}
	}

	dev_info(dev, "%s: sfp '%s'\n", dev_name(data->hwmon_dev),
		 client->name);
	return 0;
}

static void ag5648_sfp_remove(struct i2c_client *client)
{
	i2c_mux_del_adapters(i2c_get_clientdata(client));
}

static const struct i2c_device_id ag5648_sfp_id[] = {
	{ "ag5648-sfp", 0 },
	{ }
};
MODULE_DEVICE_TABLE(i2c, ag5648_sfp_id);

static struct i2c_driver ag5648_sfp_driver = {
	.driver = {
		.name = "ag5648-sfp",
		.dev_groups = ag5648_sfp_groups,
	},
	.probe = ag5648_sfp_probe,
	.remove = ag5648_sfp_remove,
	.id_table = ag5648_sfp_id,
};
module_i2c_driver(ag5648_sfp_driver);

MODULE_DESCRIPTION("Delta AG5648 transceiver signals and EEPROM buses");
MODULE_LICENSE("GPL");
