// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * CPLD of the Accton AS4630-54TE: version, the transceiver signals of the
 * uplink ports 49-54, the three fans, and register access for the board's
 * PSU and LED drivers. The device is created by the platform's start-up;
 * nothing is detected.
 */

#include <linux/build_bug.h>
#include <linux/device.h>
#include <linux/hwmon-sysfs.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/sysfs.h>

#include "accton-cpld.h"
#include "accton-snapshot.h"
#include "as4630te-cpld.h"

// Describes the CPLD to the shared accton code through a descriptor, and adds two port bitmaps and
// the fan files of this board. The bitmaps ask for their registers on each call. The fan files
// share a snapshot of five registers, refreshed when it is too old and guarded by update_lock.
// Setting the duty writes two registers and drops the snapshot, so the next fan file read fetches
// the registers again.
#define FAN_COUNT		3
#define FAN_REG_STATUS		0x87	/* presence bits 0-2, direction 4-6 */
#define FAN_REG_DUTY		0x1a	/* bits 0-4, steps of 6.25 % */
#define FAN_REG_DUTY2		0x1b
#define FAN_REG_SPEED(n)	(0x87 + (n))	/* fans 1-3, 114 rpm units */
#define FAN_DUTY_MASK		0x1f
#define FAN_RPM_UNIT		114

#define FIRST_PORT		49

/* One nibble of a register per port: bit shift of register reg. */
#define PORT_ROW(signal, port, reg, shift) \
	{ 0, ACCTON_SIG_##signal, port, port, reg, shift }

// Ports 49-52 have a nibble each, with RX_LOS, TX_FAULT, PRESENT and TX_DISABLE from its lowest
// bit up; port 49 is the high half of 0x05 and port 50 the low half. In 0x21 it is the other way
// round: port 53 is low and port 54 high.
static const struct accton_port_row port_rows[] = {
	PORT_ROW(RX_LOS,     49, 0x05, 4),
	PORT_ROW(RX_LOS,     50, 0x05, 0),
	PORT_ROW(RX_LOS,     51, 0x06, 4),
	PORT_ROW(RX_LOS,     52, 0x06, 0),
	PORT_ROW(TX_FAULT,   49, 0x05, 5),
	PORT_ROW(TX_FAULT,   50, 0x05, 1),
	PORT_ROW(TX_FAULT,   51, 0x06, 5),
	PORT_ROW(TX_FAULT,   52, 0x06, 1),
	PORT_ROW(PRESENT,    49, 0x05, 6),
	PORT_ROW(PRESENT,    50, 0x05, 2),
	PORT_ROW(PRESENT,    51, 0x06, 6),
	PORT_ROW(PRESENT,    52, 0x06, 2),
	PORT_ROW(PRESENT,    53, 0x21, 0),
	PORT_ROW(PRESENT,    54, 0x21, 4),
	PORT_ROW(TX_DISABLE, 49, 0x05, 7),
	PORT_ROW(TX_DISABLE, 50, 0x05, 3),
	PORT_ROW(TX_DISABLE, 51, 0x06, 7),
	PORT_ROW(TX_DISABLE, 52, 0x06, 3),
	PORT_ROW(LPMODE,     53, 0x21, 2),
	PORT_ROW(LPMODE,     54, 0x21, 6),
	PORT_ROW(RESET,      53, 0x21, 3),
	PORT_ROW(RESET,      54, 0x21, 7),
};

/* Registers of the fan snapshot, in reading order. */
static const u8 fan_reg[] = {
	FAN_REG_STATUS, FAN_REG_DUTY,
	FAN_REG_SPEED(1), FAN_REG_SPEED(2), FAN_REG_SPEED(3),
};

// Kept in the nr of each fan attribute; fan_show_value() chooses by it, with FAN_DUTY as the
// default case.
enum fan_value {
	FAN_PRESENT,
	FAN_DIRECTION,
	FAN_SPEED_RPM,
	FAN_FAULT,
	FAN_DUTY,
};

struct as4630te_cpld_data {
	struct accton_cpld cpld;	/* index always 0: one CPLD */
	/* fan snapshot, under cpld.update_lock */
	bool valid;
	unsigned long last_updated;	/* jiffies */
	u8 reg_val[ARRAY_SIZE(fan_reg)];
};

/* The shared code allocates the record and knows its head only. */
static_assert(offsetof(struct as4630te_cpld_data, cpld) == 0);

static struct as4630te_cpld_data *to_cpld_data(struct device *dev)
{
	return container_of(dev_get_drvdata(dev), struct as4630te_cpld_data,
			    cpld);
}

/*
 * One byte, bit k for port 49 + k, gathered from the nibbles of the rows of
 * one signal; the registers are read in table order.
 */
static ssize_t port_bitmap_show(struct accton_cpld *cpld,
				enum accton_port_signal signal, char *buf)
{
	bool active_low = accton_signal(signal)->active_low;
	u8 regs[ARRAY_SIZE(port_rows)], v[ARRAY_SIZE(port_rows)];
	size_t nregs = 0, i, r;
	u8 bitmap = 0;
	int ret;

	// Collects each register once, though ports share them: PRESENT has six rows but needs only
	// 0x05, 0x06 and 0x21.
	for (i = 0; i < ARRAY_SIZE(port_rows); i++) {
		if (port_rows[i].signal != signal)
			continue;
		for (r = 0; r < nregs && regs[r] != port_rows[i].reg; r++)
			;
		if (r == nregs)
			regs[nregs++] = port_rows[i].reg;
	}
	ret = accton_cpld_read_regs(cpld, regs, nregs, v);
	if (ret)
		return ret;

	for (i = 0; i < ARRAY_SIZE(port_rows); i++) {
		const struct accton_port_row *row = &port_rows[i];

		if (row->signal != signal)
			continue;
		// Needs no bound, because the first loop has put the register of every row of this signal
		// into regs.
		for (r = 0; regs[r] != row->reg; r++)
			;
		// A port is set when its bit has the active level. If the signal is active low and 0x05
		// reads 0x04, port 49 (bit 6 clear) sets bit 0 of the bitmap, and port 50 (bit 2 set)
		// leaves bit 1 clear.
		if (!!(v[r] & BIT(row->shift)) != active_low)
			bitmap |= BIT(row->first - FIRST_PORT);
	}
	return sysfs_emit(buf, "%.2x\n", bitmap);
}

static ssize_t as4630te_present_all(struct accton_cpld *cpld, char *buf)
{
	return port_bitmap_show(cpld, ACCTON_SIG_PRESENT, buf);
}

static ssize_t as4630te_rx_los_all(struct accton_cpld *cpld, char *buf)
{
	return port_bitmap_show(cpld, ACCTON_SIG_RX_LOS, buf);
}

/* Refreshes the fan snapshot when it is older than its lifetime. */
static int fan_update_device(struct as4630te_cpld_data *data)
{
	struct i2c_client *client = data->cpld.client;
	size_t failed;
	int ret;

	lockdep_assert_held(&data->cpld.update_lock);
	if (accton_snapshot_current(data->valid, data->last_updated))
		return 0;

	dev_dbg(&client->dev, "Starting as4630_54te_fan update\n");
	// Cleared before the read, since a failure can leave reg_val partly new; the next call then
	// reads again instead of using it.
	data->valid = false;
	ret = accton_snapshot_read(client, accton_cpld_read, fan_reg,
				   ARRAY_SIZE(fan_reg), data->reg_val, &failed);
	if (ret) {
		dev_dbg(&client->dev, "reg 0x%x, err %d\n", fan_reg[failed],
			ret);
		return -EIO;
	}
	data->last_updated = jiffies;
	data->valid = true;
	return 0;
}

static ssize_t fan_show_value(struct device *dev, struct device_attribute *da,
			      char *buf)
{
	struct as4630te_cpld_data *data = to_cpld_data(dev);
	struct sensor_device_attribute_2 *attr = to_sensor_dev_attr_2(da);
	unsigned int fan = attr->index;		/* 1-3 */
	unsigned int value;
	int ret;

	mutex_lock(&data->cpld.update_lock);
	ret = fan_update_device(data);
	if (ret)
		goto out;

	// reg_val follows fan_reg: 0 is the status, 1 the duty and 2-4 the speeds, so the speed of fan
	// n is at 1 + n. In the status byte fan 2 has its presence at bit 1, where 0 means present,
	// and its direction at bit 5.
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
		// The fault is derived from the speed: a reading of 0 counts as one.
		value = !data->reg_val[1 + fan];
		break;
	default:	/* FAN_DUTY */
		// Integer form of 6.25 % per step, rounded down: code 8 gives 50 and code 5 gives 31.
		value = (data->reg_val[1] & FAN_DUTY_MASK) * 625 / 100;
		break;
	}
	ret = sysfs_emit(buf, "%u\n", value);
out:
	mutex_unlock(&data->cpld.update_lock);
	return ret;
}

static ssize_t set_duty_cycle(struct device *dev, struct device_attribute *da,
			      const char *buf, size_t count)
{
	struct as4630te_cpld_data *data = to_cpld_data(dev);
	int value, ret;
	u8 code;

	ret = kstrtoint(buf, 10, &value);
	if (ret)
		return ret;
	if (value < 0 || value > 100)
		return -EINVAL;

	// Rounds down to a whole step: 50 becomes code 8 and reads back as 50, 40 becomes code 6 and
	// reads back as 37, and 1 to 6 become code 0.
	code = value * 100 / 625;
	mutex_lock(&data->cpld.update_lock);
	ret = accton_cpld_write(data->cpld.client, FAN_REG_DUTY, code);
	if (!ret)
		ret = accton_cpld_write(data->cpld.client, FAN_REG_DUTY2, code);
	// Dropped on failure too, as the first register may have changed before the second write
	// failed.
	data->valid = false;
	mutex_unlock(&data->cpld.update_lock);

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
// The duty belongs to no single fan; its index 0 is not used, since the FAN_DUTY case ignores the
// fan number.
static SENSOR_DEVICE_ATTR_2(fan_duty_cycle_percentage, 0644, fan_show_value,
			    set_duty_cycle, FAN_DUTY, 0);

#define FAN_ATTR_REFS(n)					\
	&sensor_dev_attr_fan_present_##n.dev_attr.attr,		\
	&sensor_dev_attr_fan_direction_##n.dev_attr.attr,	\
	&sensor_dev_attr_fan_speed_rpm_##n.dev_attr.attr,	\
	&sensor_dev_attr_fan_fault_##n.dev_attr.attr

static struct attribute *const fan_attrs[] = {
	FAN_ATTR_REFS(1),
	FAN_ATTR_REFS(2),
	FAN_ATTR_REFS(3),
	&sensor_dev_attr_fan_duty_cycle_percentage.dev_attr.attr,
	NULL
};

static DEFINE_ACCTON_CPLD_LIST(cpld_client_list);

// The size is that of the whole as4630te_cpld_data, so that the record has room for the fan
// snapshot behind its head. The list is the same one that ACCTON_CPLD_EXPORTS takes below.
static const struct accton_cpld_desc as4630te_cpld_desc = {
	.list = &cpld_client_list,
	.size = sizeof(struct as4630te_cpld_data),
	.rows = port_rows,
	.n_rows = ARRAY_SIZE(port_rows),
	.present_all = as4630te_present_all,
	.rx_los_all = as4630te_rx_los_all,
	.extra_attrs = fan_attrs,
};

ACCTON_CPLD_EXPORTS(as4630_54te, &cpld_client_list);

static int as4630te_cpld_probe(struct i2c_client *client)
{
	return accton_cpld_probe(client, &as4630te_cpld_desc);
}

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
	.remove = accton_cpld_remove,
	.id_table = as4630te_cpld_id,
};
module_i2c_driver(as4630te_cpld_driver);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS4630-54TE CPLD driver");
MODULE_LICENSE("GPL");
