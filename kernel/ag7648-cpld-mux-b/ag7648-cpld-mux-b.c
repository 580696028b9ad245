// SPDX-License-Identifier: GPL-2.0
/*
 * Delta AG7648 CPLD I2C multiplexer, QSFP variant.
 *
 * The CPLD routes one of the six QSFP EEPROM segments to bus 5: the select
 * register takes 0x00, then a mask with the bit of the channel cleared.
 * Nothing parks it after a transfer.
 */

#include <linux/bits.h>
#include <linux/i2c-mux.h>
#include <linux/module.h>
#include <linux/platform_device.h>

#include "ag7648-cpld-mux-core.h"

/* The CPLD wants the register cleared before the new mask goes in. */
static int i2c_mux_cpld_write_mask(struct cpld_mux *mux, u8 mask)
{
	int ret;

	ret = i2c_mux_cpld_write(mux, 0x00);
	if (ret != -EAGAIN)
		ret = i2c_mux_cpld_write(mux, mask);
	return ret;
}

static int i2c_mux_cpld_select(struct i2c_mux_core *muxc, u32 chan)
{
	return i2c_mux_cpld_set(i2c_mux_priv(muxc), 0xff & ~BIT(chan),
				i2c_mux_cpld_write_mask);
}

static int i2c_mux_cpld_b_probe(struct platform_device *pdev)
{
	return i2c_mux_cpld_probe(pdev, i2c_mux_cpld_select, NULL);
}

static struct platform_driver i2c_mux_cpld_driver = {
	.probe = i2c_mux_cpld_b_probe,
	.remove = i2c_mux_cpld_remove,
	.driver = {
		.name = "i2c-mux-cpld-2",
	},
};
module_platform_driver(i2c_mux_cpld_driver);

MODULE_DESCRIPTION("Delta AG7648 CPLD I2C multiplexer (QSFP ports)");
MODULE_LICENSE("GPL");
MODULE_ALIAS("platform:i2c-mux-cpld-2");
