/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * Register snapshots of the Accton fan, PSU and LED drivers: the platform
 * reads many attributes in one pass, and a snapshot younger than its
 * lifetime serves them all with one round of transfers.
 */
#ifndef ACCTON_SNAPSHOT_H
#define ACCTON_SNAPSHOT_H

#include <linux/i2c.h>
#include <linux/jiffies.h>
#include <linux/types.h>

/* 1.5 s whatever the tick rate. */
#define ACCTON_SNAPSHOT_JIFFIES	(HZ + HZ / 2)

static inline bool accton_snapshot_current(bool valid,
					   unsigned long last_updated)
{
	return valid &&
	       !time_after(jiffies, last_updated + ACCTON_SNAPSHOT_JIFFIES);
}

/*
 * Reads regs[] in order into values[] with read(); at the first failure
 * stops and returns its error, with the position of that register in
 * *failed.
 */
static inline int
accton_snapshot_read(const struct i2c_client *client,
		     s32 (*read)(const struct i2c_client *client, u8 reg),
		     const u8 *regs, size_t count, u8 *values, size_t *failed)
{
	size_t i;
	int ret;

	for (i = 0; i < count; i++) {
		ret = read(client, regs[i]);
		if (ret < 0) {
			*failed = i;
			return ret;
		}
		values[i] = ret;
	}
	return 0;
}

#endif
