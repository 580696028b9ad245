// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Fan controller CPLD of the Accton AS5835-54X: five fan modules with two
 * rotors each and one duty cycle for all.
 *
 * Reads come from a register snapshot refreshed when it is older than its
 * lifetime, so one pass of the platform over all fans costs one refresh.
 */

#include <linux/hwmon-sysfs.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/sysfs.h>

#include "accton-hwmon.h"
#include "accton-version.h"

// Supplies the shared accton-hwmon code with a register list and a function that turns the raw
// snapshot into sysfs values. A read goes through accton_fan_show_value, with fan_value() picking
// the byte by selector and fan number. The one writable attribute, the duty cycle, goes straight
// to the chip and then marks the snapshot invalid under the update lock. The order of fan_reg and
// the VAL_ positions must agree, because nothing checks them against each other.
#define FAN_COUNT		5
#define FAN_REG_PRESENT		0x02	/* bit n - 1: 0 when fan n is in */
#define FAN_REG_DIRECTION	0x03
#define FAN_REG_FAULT1		0x04
#define FAN_REG_FAULT2		0x05
#define FAN_REG_DUTY		0x06	/* bits 0-4, steps of 5 % */
// Fans count from 1, so the front rotors are at 0x07-0x0b and the rear ones at 0x0c-0x10; n = 0
// would hit the duty register.
#define FAN_REG_FRONT_SPEED(n)	(0x06 + (n))	/* 150 rpm units */
#define FAN_REG_REAR_SPEED(n)	(0x0b + (n))

#define FAN_DUTY_MASK		0x1f
#define FAN_DUTY_STEP		5
#define FAN_RPM_UNIT		150
#define FAN_MAX_SPEED_RPM	21500

// Holds only the end marker and so names no address to probe.
static const unsigned short normal_i2c[] = { I2C_CLIENT_END };

/* Registers of the snapshot, in reading order. */
static const u8 fan_reg[] = {
	FAN_REG_PRESENT, FAN_REG_DIRECTION, FAN_REG_FAULT1, FAN_REG_FAULT2,
	FAN_REG_DUTY,
	FAN_REG_FRONT_SPEED(1), FAN_REG_FRONT_SPEED(2), FAN_REG_FRONT_SPEED(3),
	FAN_REG_FRONT_SPEED(4), FAN_REG_FRONT_SPEED(5),
	FAN_REG_REAR_SPEED(1), FAN_REG_REAR_SPEED(2), FAN_REG_REAR_SPEED(3),
	FAN_REG_REAR_SPEED(4), FAN_REG_REAR_SPEED(5),
};

/* Positions in reg_val. */
#define VAL_PRESENT		0
#define VAL_DIRECTION		1
#define VAL_FAULT1		2
#define VAL_FAULT2		3
#define VAL_DUTY		4
// Front speeds fill positions 5-9 and rear speeds 10-14, again with n from 1.
#define VAL_FRONT_SPEED(n)	(4 + (n))
#define VAL_REAR_SPEED(n)	(9 + (n))

enum fan_value {
	FAN_PRESENT,
	FAN_DIRECTION,
	FAN_FAULT,
	FAN_FRONT_SPEED_RPM,
	FAN_REAR_SPEED_RPM,
	FAN_DUTY_CYCLE,
	FAN_MAX_SPEED,
};

// Converts one value from the snapshot v. The fan number starts at 1 for per-fan selectors;
// attributes for the whole unit pass 0, which is valid only because their cases ignore it, as
// BIT(fan - 1) would shift by a huge count.
static unsigned int fan_value(const u8 *v, int nr, unsigned int fan)
{
	switch (nr) {
	case FAN_PRESENT:
		return !(v[VAL_PRESENT] & BIT(fan - 1));
	case FAN_DIRECTION:
		return !!(v[VAL_DIRECTION] & BIT(fan - 1));
	case FAN_FAULT:
		// A fault bit in either register marks the whole module as faulty.
		return !!((v[VAL_FAULT1] | v[VAL_FAULT2]) & BIT(fan - 1));
	case FAN_FRONT_SPEED_RPM:
		// A raw 80 gives 12000 rpm.
		return v[VAL_FRONT_SPEED(fan)] * FAN_RPM_UNIT;
	case FAN_REAR_SPEED_RPM:
		return v[VAL_REAR_SPEED(fan)] * FAN_RPM_UNIT;
	case FAN_DUTY_CYCLE:
		return (v[VAL_DUTY] & FAN_DUTY_MASK) * FAN_DUTY_STEP;
	default:	/* FAN_MAX_SPEED */
		return FAN_MAX_SPEED_RPM;
	}
}

static ssize_t set_duty_cycle(struct device *dev, struct device_attribute *da,
			      const char *buf, size_t count)
{
	struct i2c_client *client = to_i2c_client(dev);
	struct accton_fan *data = i2c_get_clientdata(client);
	int value, ret;

	ret = kstrtoint(buf, 10, &value);
	if (ret)
		return ret;
	if (value < 0 || value > 100)
		return -EINVAL;

	mutex_lock(&data->hw.update_lock);
	// The division rounds down to a 5 % step: 47 is written as 9 and reads back as 45, while 100
	// is written as 20.
	ret = i2c_smbus_write_byte_data(client, FAN_REG_DUTY,
					value / FAN_DUTY_STEP);
	// Cleared even when the write failed, so the next read fetches the real state. Doing it under
	// the same lock keeps another holder from finding the old duty still marked valid.
	data->hw.valid = false;
	mutex_unlock(&data->hw.update_lock);
	return ret < 0 ? ret : count;
}

/* fanN_* and the hwmon-style fanN_input/fan1N_* names of the same values */
#define FAN_ATTRS(n)							\
static ACCTON_FAN_ATTR_RO(fan##n##_present, FAN_PRESENT, n);		\
static ACCTON_FAN_ATTR_RO(fan##n##_direction, FAN_DIRECTION, n);	\
static ACCTON_FAN_ATTR_RO(fan##n##_fault, FAN_FAULT, n);		\
static ACCTON_FAN_ATTR_RO(fan1##n##_fault, FAN_FAULT, n);		\
static ACCTON_FAN_ATTR_RO(fan##n##_front_speed_rpm, FAN_FRONT_SPEED_RPM, n); \
static ACCTON_FAN_ATTR_RO(fan##n##_input, FAN_FRONT_SPEED_RPM, n);	\
static ACCTON_FAN_ATTR_RO(fan##n##_rear_speed_rpm, FAN_REAR_SPEED_RPM, n); \
static ACCTON_FAN_ATTR_RO(fan1##n##_input, FAN_REAR_SPEED_RPM, n)

// Must list the attributes FAN_ATTRS defines, since one left out gets no sysfs file. For n = 3,
// fan3_input is the front rotor and fan13_input the rear one, while fan3_fault and fan13_fault
// show the same value.
#define FAN_ATTR_REFS(n)						\
	&sensor_dev_attr_fan##n##_present.dev_attr.attr,		\
	&sensor_dev_attr_fan##n##_direction.dev_attr.attr,		\
	&sensor_dev_attr_fan##n##_fault.dev_attr.attr,			\
	&sensor_dev_attr_fan1##n##_fault.dev_attr.attr,			\
	&sensor_dev_attr_fan##n##_front_speed_rpm.dev_attr.attr,	\
	&sensor_dev_attr_fan##n##_input.dev_attr.attr,			\
	&sensor_dev_attr_fan##n##_rear_speed_rpm.dev_attr.attr,		\
	&sensor_dev_attr_fan1##n##_input.dev_attr.attr

FAN_ATTRS(1);
FAN_ATTRS(2);
FAN_ATTRS(3);
FAN_ATTRS(4);
FAN_ATTRS(5);
static SENSOR_DEVICE_ATTR_2(fan_duty_cycle_percentage, 0644,
			    accton_fan_show_value, set_duty_cycle,
			    FAN_DUTY_CYCLE, 0);
static ACCTON_FAN_ATTR_RO(fan_max_speed_rpm, FAN_MAX_SPEED, 0);
// Binds to version_show() by name, so accton-version.h has to stay included.
static DEVICE_ATTR_RO(version);

static struct attribute *as5835_fan_attrs[] = {
	&dev_attr_version.attr,
	FAN_ATTR_REFS(1),
	FAN_ATTR_REFS(2),
	FAN_ATTR_REFS(3),
	FAN_ATTR_REFS(4),
	FAN_ATTR_REFS(5),
	&sensor_dev_attr_fan_duty_cycle_percentage.dev_attr.attr,
	&sensor_dev_attr_fan_max_speed_rpm.dev_attr.attr,
	NULL
};

static const struct attribute_group as5835_fan_group = {
	.attrs = as5835_fan_attrs,
};

// Both sizes come from fan_reg, so the snapshot grows with the list.
static const struct accton_fan_desc as5835_fan_desc = {
	.hw = ACCTON_FAN_DESC_HW(&as5835_fan_group, ARRAY_SIZE(fan_reg)),
	.name = "as5835_54x_fan",
	.regs = fan_reg,
	.n_regs = ARRAY_SIZE(fan_reg),
	.value = fan_value,
};

static const struct i2c_device_id as5835_fan_id[] = {
	{ "as5835_54x_fan", 0 },
	{ }
};
ACCTON_HWMON_I2C_DRIVER(as5835_fan, "as5835_54x_fan", as5835_fan_desc,
			as5835_fan_id, normal_i2c);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS5835-54X fan driver");
MODULE_LICENSE("GPL");
