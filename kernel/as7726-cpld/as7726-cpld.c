// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * CPLDs of the Accton AS7726-32X: version, the transceiver signals of the
 * front ports, and register access for the board's PSU and LED drivers.
 *
 * CPLD 1 carries the signals of all 34 front ports, CPLDs 2 and 3 only
 * their version. The devices are created by the platform's
 * start-up; nothing is detected.
 */

#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/sysfs.h>

#include "accton-cpld.h"
#include "as7726-cpld.h"

enum cpld_index { CPLD1, CPLD2, CPLD3 };

static const struct accton_port_row port_rows[] = {
	{ CPLD1, ACCTON_SIG_PRESENT,	 1,  8, 0x30, 0 },
	{ CPLD1, ACCTON_SIG_PRESENT,	 9, 16, 0x31, 0 },
	{ CPLD1, ACCTON_SIG_PRESENT,	17, 24, 0x32, 0 },
	{ CPLD1, ACCTON_SIG_PRESENT,	25, 32, 0x33, 0 },
	{ CPLD1, ACCTON_SIG_PRESENT,	33, 34, 0x50, 0 },
	{ CPLD1, ACCTON_SIG_TX_DISABLE,	33, 34, 0x49, 0 },
	{ CPLD1, ACCTON_SIG_RX_LOS,	33, 34, 0x50, 2 },
};

static ssize_t as7726_present_all(struct accton_cpld *cpld, char *buf)
{
	static const u8 regs[] = { 0x30, 0x31, 0x32, 0x33, 0x50 };

	return accton_cpld_show_bitmap(cpld, regs, ARRAY_SIZE(regs), true, 0x03,
				       buf);
}

/* Only ports 33 and 34 report receive loss. */
static ssize_t as7726_rx_los_all(struct accton_cpld *cpld, char *buf)
{
	static const u8 regs[] = { 0x50 };
	u8 v;
	int ret;

	ret = accton_cpld_read_regs(cpld, regs, ARRAY_SIZE(regs), &v);
	if (ret)
		return ret;
	return sysfs_emit(buf, "00 00 00 00 %.2x\n", (v >> 2) & 0x03);
}

static DEFINE_ACCTON_CPLD_LIST(cpld_client_list);

static const struct accton_cpld_desc as7726_cpld_desc = {
	.list = &cpld_client_list,
	.size = sizeof(struct accton_cpld),
	.rows = port_rows,
	.n_rows = ARRAY_SIZE(port_rows),
	.present_all = as7726_present_all,
	.rx_los_all = as7726_rx_los_all,
};

ACCTON_CPLD_EXPORTS(as7726_32x, &cpld_client_list);

static int as7726_cpld_probe(struct i2c_client *client)
{
	return accton_cpld_probe(client, &as7726_cpld_desc);
}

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
	.remove = accton_cpld_remove,
	.id_table = as7726_cpld_id,
};
module_i2c_driver(as7726_cpld_driver);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS7726-32X CPLD driver");
MODULE_LICENSE("GPL");
