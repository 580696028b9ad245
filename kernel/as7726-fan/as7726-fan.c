// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Fan controller CPLD of the Accton AS7726-32X: six fan modules with a
 * front and a rear rotor each, one duty cycle for all, and a watchdog that
 * takes the fans to a set duty when the platform stops refreshing it.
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

// Supplies the shared accton-hwmon code with a register list and with fan_value(), which turns the
// raw snapshot into sysfs values. Writes bypass the snapshot: set_duty_cycle() and set_wdt() send
// a byte to the chip under the update lock and mark the snapshot invalid so that later reads fetch
// it again. The two interact, since setting a duty also switches the watchdog off. The selectors
// of enum fan_value tie it together, choosing the conversion for a read and the wdt_regs row for a
// watchdog write.
#define FAN_COUNT		6
#define FAN_REG_PRESENT		0x0f	/* bit n - 1: 0 when fan n is in */
#define FAN_REG_DIRECTION	0x10
#define FAN_REG_DUTY		0x11	/* code c: (c + 1) x 6.25 % */
// Fans count from 1, giving 0x12-0x17 for the front and 0x22-0x27 for the rear rotors; n = 0 would
// hit the duty register.
#define FAN_REG_FRONT_SPEED(n)	(0x11 + (n))	/* 100 rpm units */
#define FAN_REG_REAR_SPEED(n)	(0x21 + (n))
#define FAN_REG_WDT_TIMER	0x31
#define FAN_REG_WDT_MAX_PWM	0x32
#define FAN_REG_WDT_ENABLE	0x33

#define FAN_DUTY_MASK		0x0f
#define FAN_RPM_UNIT		100
#define FAN_WDT_TIMER_MAX	255
#define FAN_WDT_MAX_PWM_MAX	15

static const unsigned short normal_i2c[] = { 0x66, I2C_CLIENT_END };

/* Registers of the snapshot, in reading order. */
static const u8 fan_reg[] = {
	FAN_REG_PRESENT, FAN_REG_DIRECTION, FAN_REG_DUTY,
	FAN_REG_FRONT_SPEED(1), FAN_REG_FRONT_SPEED(2), FAN_REG_FRONT_SPEED(3),
	FAN_REG_FRONT_SPEED(4), FAN_REG_FRONT_SPEED(5), FAN_REG_FRONT_SPEED(6),
	FAN_REG_REAR_SPEED(1), FAN_REG_REAR_SPEED(2), FAN_REG_REAR_SPEED(3),
	FAN_REG_REAR_SPEED(4), FAN_REG_REAR_SPEED(5), FAN_REG_REAR_SPEED(6),
	FAN_REG_WDT_TIMER, FAN_REG_WDT_MAX_PWM, FAN_REG_WDT_ENABLE,
};

/* Positions in reg_val. */
#define VAL_PRESENT		0
#define VAL_DIRECTION		1
#define VAL_DUTY		2
// Front speeds fill positions 3-8 and rear speeds 9-14. A register inserted into fan_reg shifts
// every position after it.
#define VAL_FRONT_SPEED(n)	(2 + (n))
#define VAL_REAR_SPEED(n)	(8 + (n))
#define VAL_WDT_TIMER		15
#define VAL_WDT_MAX_PWM		16
#define VAL_WDT_ENABLE		17

enum fan_value {
	FAN_PRESENT,
	FAN_DIRECTION,
	FAN_FRONT_SPEED_RPM,
	FAN_REAR_SPEED_RPM,
	FAN_FAULT,
	FAN_DUTY_CYCLE,
	FAN_WDT_TIMER,
	FAN_WDT_MAX_PWM,
	FAN_WDT_STATUS,
};

// Converts one value from the snapshot v. Per-fan selectors need a fan number from 1; the duty and
// watchdog attributes pass 0, which their cases ignore.
static unsigned int fan_value(const u8 *v, int nr, unsigned int fan)
{
	switch (nr) {
	case FAN_PRESENT:
		return !(v[VAL_PRESENT] & BIT(fan - 1));
	case FAN_DIRECTION:
		return !!(v[VAL_DIRECTION] & BIT(fan - 1));
	case FAN_FRONT_SPEED_RPM:
		return v[VAL_FRONT_SPEED(fan)] * FAN_RPM_UNIT;
	case FAN_REAR_SPEED_RPM:
		return v[VAL_REAR_SPEED(fan)] * FAN_RPM_UNIT;
	case FAN_FAULT:
		// The fault is derived from the speeds: a rotor reading 0 is enough, so an absent fan
		// whose speeds read 0 is also faulty.
		return !v[VAL_FRONT_SPEED(fan)] || !v[VAL_REAR_SPEED(fan)];
	case FAN_DUTY_CYCLE:
		// Rounds up to a whole percent, as adding 75 carries any fraction of .25, .5 or .75. Code
		// 4 is 31.25 % and reads as 32, which set_duty_cycle() turns back into code 4; rounding
		// down to 31 would give code 3 when written back.
		return (((v[VAL_DUTY] & FAN_DUTY_MASK) + 1) * 625 + 75) / 100;
	case FAN_WDT_TIMER:
		return v[VAL_WDT_TIMER];
	case FAN_WDT_MAX_PWM:
		return v[VAL_WDT_MAX_PWM];
	default:	/* FAN_WDT_STATUS */
		return v[VAL_WDT_ENABLE];
	}
}

// Sets one duty for all fans and leaves the watchdog off afterwards; it runs again only once
// fan_wdt_status is written. The duty is rounded down to a step: 45 becomes code 6 and reads back
// as 44.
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
	/* A running watchdog would override the duty set here. */
	ret = i2c_smbus_write_byte_data(client, FAN_REG_WDT_ENABLE, 0);
	// With the watchdog possibly still running the duty is left alone, and the error goes to the
	// writer.
	if (ret < 0) {
		dev_dbg(dev, "Unable to disable the watchdog timer\n");
		goto out;
	}
	/* 0-6 % give the code 0xff, which runs the fans at full speed. */
	ret = i2c_smbus_write_byte_data(client, FAN_REG_DUTY,
					(u8)(value * 100 / 625 - 1));
	// Needed even if the duty write failed, because the watchdog register has already changed.
	data->hw.valid = false;
out:
	mutex_unlock(&data->hw.update_lock);
	return ret < 0 ? ret : count;
}

// Target of one watchdog attribute: its register, the highest accepted value and a debug message
// for a failed write, or NULL for none.
struct wdt_reg {
	u8 reg;
	int max;
	const char *failure;
};

// Indexed by enum fan_value, so the entries below FAN_WDT_TIMER are zero. Only attributes with one
// of these three selectors may use set_wdt(); another one below them would address register 0.
static const struct wdt_reg wdt_regs[] = {
	[FAN_WDT_TIMER]	  = { FAN_REG_WDT_TIMER, FAN_WDT_TIMER_MAX,
			      "Unable to set time to watchdog timer\n" },
	[FAN_WDT_MAX_PWM] = { FAN_REG_WDT_MAX_PWM, FAN_WDT_MAX_PWM_MAX, NULL },
	[FAN_WDT_STATUS]  = { FAN_REG_WDT_ENABLE, 1,
			      "Unable to enable/disable the watchdog\n" },
};

// Common store function of the watchdog attributes. The number is written as it is, so
// fan_wdt_max_pwm takes a raw value of 0-15, not a percentage.
static ssize_t set_wdt(struct device *dev, struct device_attribute *da,
		       const char *buf, size_t count)
{
	struct i2c_client *client = to_i2c_client(dev);
	struct accton_fan *data = i2c_get_clientdata(client);
	const struct wdt_reg *w = &wdt_regs[to_sensor_dev_attr_2(da)->nr];
	int value, ret;

	ret = kstrtoint(buf, 10, &value);
	if (ret)
		return ret;
	if (value < 0 || value > w->max)
		return -EINVAL;

	mutex_lock(&data->hw.update_lock);
	ret = i2c_smbus_write_byte_data(client, w->reg, value);
	if (ret < 0) {
		// The message is optional, and it is passed through "%s" because it is not a literal
		// format string.
		if (w->failure)
			dev_dbg(dev, "%s", w->failure);
	} else {
		// A failed write keeps the snapshot valid here, since no other register was written before
		// it.
		data->hw.valid = false;
	}
	mutex_unlock(&data->hw.update_lock);
	return ret < 0 ? ret : count;
}

#define FAN_ATTRS(n)							\
static ACCTON_FAN_ATTR_RO(fan##n##_present, FAN_PRESENT, n);		\
static ACCTON_FAN_ATTR_RO(fan##n##_direction, FAN_DIRECTION, n);	\
static ACCTON_FAN_ATTR_RO(fan##n##_front_speed_rpm, FAN_FRONT_SPEED_RPM, n); \
static ACCTON_FAN_ATTR_RO(fan##n##_rear_speed_rpm, FAN_REAR_SPEED_RPM, n); \
static ACCTON_FAN_ATTR_RO(fan##n##_fault, FAN_FAULT, n)

// Has to name the same attributes as FAN_ATTRS. The last line has no comma, as the array that uses
// the macro supplies it.
#define FAN_ATTR_REFS(n)						\
	&sensor_dev_attr_fan##n##_present.dev_attr.attr,		\
	&sensor_dev_attr_fan##n##_direction.dev_attr.attr,		\
	&sensor_dev_attr_fan##n##_front_speed_rpm.dev_attr.attr,	\
	&sensor_dev_attr_fan##n##_rear_speed_rpm.dev_attr.attr,		\
	&sensor_dev_attr_fan##n##_fault.dev_attr.attr

FAN_ATTRS(1);
FAN_ATTRS(2);
FAN_ATTRS(3);
FAN_ATTRS(4);
FAN_ATTRS(5);
FAN_ATTRS(6);
static SENSOR_DEVICE_ATTR_2(fan_duty_cycle_percentage, 0644,
			    accton_fan_show_value, set_duty_cycle,
			    FAN_DUTY_CYCLE, 0);
// In these three attributes the selector serves both directions: fan_value() uses it for the read
// and set_wdt() for the row of wdt_regs.
static SENSOR_DEVICE_ATTR_2(fan_wdt_timer, 0644, accton_fan_show_value,
			    set_wdt, FAN_WDT_TIMER, 0);
static SENSOR_DEVICE_ATTR_2(fan_wdt_max_pwm, 0644, accton_fan_show_value,
			    set_wdt, FAN_WDT_MAX_PWM, 0);
static SENSOR_DEVICE_ATTR_2(fan_wdt_status, 0644, accton_fan_show_value,
			    set_wdt, FAN_WDT_STATUS, 0);

// The NULL ends the list for sysfs, so new attributes go before it.
static struct attribute *as7726_fan_attrs[] = {
	FAN_ATTR_REFS(1),
	FAN_ATTR_REFS(2),
	FAN_ATTR_REFS(3),
	FAN_ATTR_REFS(4),
	FAN_ATTR_REFS(5),
	FAN_ATTR_REFS(6),
	&sensor_dev_attr_fan_duty_cycle_percentage.dev_attr.attr,
	&sensor_dev_attr_fan_wdt_timer.dev_attr.attr,
	&sensor_dev_attr_fan_wdt_max_pwm.dev_attr.attr,
	&sensor_dev_attr_fan_wdt_status.dev_attr.attr,
	NULL
};

static const struct attribute_group as7726_fan_group = {
	.attrs = as7726_fan_attrs,
};

// The snapshot size and the register count both follow fan_reg.
static const struct accton_fan_desc as7726_fan_desc = {
	.hw = ACCTON_FAN_DESC_HW(&as7726_fan_group, ARRAY_SIZE(fan_reg)),
	.name = "as7726_32x_fan",
	.regs = fan_reg,
	.n_regs = ARRAY_SIZE(fan_reg),
	.value = fan_value,
};

static const struct i2c_device_id as7726_fan_id[] = {
	{ "as7726_32x_fan", 0 },
	{ }
};
ACCTON_HWMON_I2C_DRIVER(as7726_fan, "as7726_32x_fan", as7726_fan_desc,
			as7726_fan_id, normal_i2c);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS7726-32X fan driver");
MODULE_LICENSE("GPL");
