/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * SMBus byte transfers retried against a busy device: up to tries
 * attempts, with a pause after each failed one, the last error returned.
 */
#ifndef ACCTON_I2C_H
#define ACCTON_I2C_H

#include <linux/delay.h>
#include <linux/i2c.h>

static inline int accton_read_byte_retried(const struct i2c_client *client,
					   u8 reg, int tries,
					   unsigned int delay_ms)
{
	int ret = -EIO;
	int i;

	for (i = 0; i < tries; i++) {
		ret = i2c_smbus_read_byte_data(client, reg);
		if (ret >= 0)
			return ret;
		msleep(delay_ms);
	}
	return ret;
}

static inline int accton_write_byte_retried(const struct i2c_client *client,
					    u8 reg, u8 value, int tries,
					    unsigned int delay_ms)
{
	int ret = -EIO;
	int i;

	for (i = 0; i < tries; i++) {
		ret = i2c_smbus_write_byte_data(client, reg, value);
		if (ret >= 0)
			return 0;
		msleep(delay_ms);
	}
	return ret;
}

#endif
