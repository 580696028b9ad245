// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * CPLDs of the Accton AS5835-54X: version, the transceiver signals of the
 * front ports, and register access for the board's PSU and LED drivers.
 *
 * CPLD 1 carries only the version, CPLD 2 the signals of ports 1-38 and
 * CPLD 3 those of ports 39-54. The devices are created by the platform's
 * start-up; nothing is detected.
 */

#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/sysfs.h>

#include "accton-cpld.h"
#include "as5835-cpld.h"

// Tells the shared accton-cpld code which register holds which signal of which port, and adds the
// two bitmaps that cover all ports of a CPLD. The index values number the CPLDs alike in the port
// rows, the id table and the bitmap functions, so they must change together. Probed devices and
// the exported access functions share cpld_client_list, which is how the board's other drivers
// reach a CPLD by address.
enum cpld_index { CPLD1, CPLD2, CPLD3 };

// Columns are CPLD, signal, first port, last port and register. Port 35, for example, is the third
// port of row 33-38, so its presence is in register 0x0c of CPLD 2. Ports 49-54 have low-power and
// reset rows but none for transmit or receive faults.
static const struct accton_port_row port_rows[] = {
	{ CPLD2, ACCTON_SIG_PRESENT,	 1,  8, 0x08 },
	{ CPLD2, ACCTON_SIG_PRESENT,	 9, 16, 0x09 },
	{ CPLD2, ACCTON_SIG_PRESENT,	17, 24, 0x0a },
	{ CPLD2, ACCTON_SIG_PRESENT,	25, 32, 0x0b },
	{ CPLD2, ACCTON_SIG_PRESENT,	33, 38, 0x0c },
	{ CPLD2, ACCTON_SIG_TX_DISABLE,	 1,  8, 0x12 },
	{ CPLD2, ACCTON_SIG_TX_DISABLE,	 9, 16, 0x13 },
	{ CPLD2, ACCTON_SIG_TX_DISABLE,	17, 24, 0x14 },
	{ CPLD2, ACCTON_SIG_TX_DISABLE,	25, 32, 0x15 },
	{ CPLD2, ACCTON_SIG_TX_DISABLE,	33, 38, 0x16 },
	{ CPLD2, ACCTON_SIG_RX_LOS,	 1,  8, 0x17 },
	{ CPLD2, ACCTON_SIG_RX_LOS,	 9, 16, 0x18 },
	{ CPLD2, ACCTON_SIG_RX_LOS,	17, 24, 0x19 },
	{ CPLD2, ACCTON_SIG_RX_LOS,	25, 32, 0x1a },
	{ CPLD2, ACCTON_SIG_RX_LOS,	33, 38, 0x1b },
	{ CPLD2, ACCTON_SIG_TX_FAULT,	 1,  8, 0x0d },
	{ CPLD2, ACCTON_SIG_TX_FAULT,	 9, 16, 0x0e },
	{ CPLD2, ACCTON_SIG_TX_FAULT,	17, 24, 0x0f },
	{ CPLD2, ACCTON_SIG_TX_FAULT,	25, 32, 0x10 },
	{ CPLD2, ACCTON_SIG_TX_FAULT,	33, 38, 0x11 },
	{ CPLD3, ACCTON_SIG_PRESENT,	39, 46, 0x06 },
	{ CPLD3, ACCTON_SIG_PRESENT,	47, 48, 0x07 },
	{ CPLD3, ACCTON_SIG_PRESENT,	49, 54, 0x14 },
	{ CPLD3, ACCTON_SIG_TX_DISABLE,	39, 46, 0x0c },
	{ CPLD3, ACCTON_SIG_TX_DISABLE,	47, 48, 0x0d },
	{ CPLD3, ACCTON_SIG_RX_LOS,	39, 46, 0x0f },
	{ CPLD3, ACCTON_SIG_RX_LOS,	47, 48, 0x10 },
	{ CPLD3, ACCTON_SIG_TX_FAULT,	39, 46, 0x09 },
	{ CPLD3, ACCTON_SIG_TX_FAULT,	47, 48, 0x0a },
	{ CPLD3, ACCTON_SIG_LPMODE,	49, 54, 0x16 },
	{ CPLD3, ACCTON_SIG_RESET,	49, 54, 0x15 },
};

// Presence bits are 0 for a plugged port and get inverted, so a 1 in the output means present. An
// index other than CPLD2 is handled as CPLD 3.
static ssize_t as5835_present_all(struct accton_cpld *cpld, char *buf)
{
	static const u8 regs2[] = { 0x08, 0x09, 0x0a, 0x0b, 0x0c };
	static const u8 regs3[] = { 0x06, 0x07, 0x14 };
	u8 v[ARRAY_SIZE(regs3)];
	int ret;

	// The mask 0x3f keeps the six ports 33-38 of the last register.
	if (cpld->index == CPLD2)
		return accton_cpld_show_bitmap(cpld, regs2, ARRAY_SIZE(regs2),
					       true, 0x3f, buf);

	/* ports 39-46, then 47-48 in bits 0-1 and 49-54 in bits 2-7 */
	ret = accton_cpld_read_regs(cpld, regs3, ARRAY_SIZE(regs3), v);
	if (ret)
		return ret;
	// The inversion works on int, so the cast and masks cut the result back to a byte. Values
	// 0xfe, 0xfd and 0xf0 print "01 3e": ports 39, 48 and 49-52 are present.
	return sysfs_emit(buf, "%.2x %.2x\n", (u8)~v[0],
			  (~v[1] & 0x03) | ((~v[2] << 2) & 0xff));
}

static ssize_t as5835_rx_los_all(struct accton_cpld *cpld, char *buf)
{
	static const u8 regs2[] = { 0x17, 0x18, 0x19, 0x1a, 0x1b };
	static const u8 regs3[] = { 0x0f, 0x10 };

	if (cpld->index == CPLD2)
		return accton_cpld_show_bitmap(cpld, regs2, ARRAY_SIZE(regs2),
					       false, 0x3f, buf);
	// Not inverted, and only ten ports wide: ports 49-54 have no receive loss row, and 0x03 keeps
	// ports 47-48.
	return accton_cpld_show_bitmap(cpld, regs3, ARRAY_SIZE(regs3), false,
				       0x03, buf);
}

static DEFINE_ACCTON_CPLD_LIST(cpld_client_list);

static const struct accton_cpld_desc as5835_cpld_desc = {
	.list = &cpld_client_list,
	.size = sizeof(struct accton_cpld),
	.rows = port_rows,
	.n_rows = ARRAY_SIZE(port_rows),
	.present_all = as5835_present_all,
	.rx_los_all = as5835_rx_los_all,
};

// The prefix has to match the function names declared in as5835-cpld.h.
ACCTON_CPLD_EXPORTS(as5835_54x, &cpld_client_list);

static int as5835_cpld_probe(struct i2c_client *client)
{
	return accton_cpld_probe(client, &as5835_cpld_desc);
}

static const struct i2c_device_id as5835_cpld_id[] = {
	{ "as5835_54x_cpld1", CPLD1 },
	{ "as5835_54x_cpld2", CPLD2 },
	{ "as5835_54x_cpld3", CPLD3 },
	{ }
};
MODULE_DEVICE_TABLE(i2c, as5835_cpld_id);

static struct i2c_driver as5835_cpld_driver = {
	.driver = {
		.name = "as5835_54x_cpld",
	},
	.probe = as5835_cpld_probe,
	.remove = accton_cpld_remove,
	.id_table = as5835_cpld_id,
};
module_i2c_driver(as5835_cpld_driver);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS5835-54X CPLD driver");
MODULE_LICENSE("GPL");
