// SPDX-License-Identifier: GPL-2.0
/*
 * Delta AG7648 CPLD I2C multiplexer, SFP variant.
 *
 * The CPLD routes one of the 48 SFP EEPROM segments to bus 4 when the
 * channel value is written to its select register; 0x3f parks it.
 */

#include <linux/i2c-mux.h>
#include <linux/module.h>
#include <linux/platform_device.h>

#include "ag7648-cpld-mux-core.h"

static int i2c_mux_cpld_select(struct i2c_mux_core *muxc, u32 chan)
{
	struct cpld_mux *mux = i2c_mux_priv(muxc);
	int ret;

	if (mux->last_chan == chan)
		return 0;
	ret = i2c_mux_cpld_set(mux, chan, i2c_mux_cpld_write);
	mux->last_chan = ret < 0 ? mux->data.idle_state : chan;
	return ret;
}

static int i2c_mux_cpld_deselect(struct i2c_mux_core *muxc, u32 chan)
{
	struct cpld_mux *mux = i2c_mux_priv(muxc);

	if (!mux->data.idle_in_use)
		return 0;
	mux->last_chan = mux->data.idle_state;
	return i2c_mux_cpld_set(mux, mux->data.idle_state, i2c_mux_cpld_write);
}

static int i2c_mux_cpld_a_probe(struct platform_device *pdev)
{
	return i2c_mux_cpld_probe(pdev, i2c_mux_cpld_select,
				  i2c_mux_cpld_deselect);
}

static struct platform_driver i2c_mux_cpld_driver = {
	.probe = i2c_mux_cpld_a_probe,
	.remove = i2c_mux_cpld_remove,
	.driver = {
		.name = "i2c-mux-cpld",
	},
};
module_platform_driver(i2c_mux_cpld_driver);

MODULE_DESCRIPTION("Delta AG7648 CPLD I2C multiplexer (SFP ports)");
MODULE_LICENSE("GPL");
MODULE_ALIAS("platform:i2c-mux-cpld");
