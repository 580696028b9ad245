// SPDX-License-Identifier: GPL-2.0
/*
 * Delta AG7648 CPLD I2C multiplexer, SFP variant.
 *
 * The CPLD routes one of the 48 SFP EEPROM segments to bus 4 when the
 * channel value is written to its select register; 0x3f parks it.
 */

#include <linux/i2c.h>
#include <linux/i2c-mux.h>
#include <linux/jiffies.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/slab.h>

#include "ag7648-cpld-mux.h"

struct cpld_mux {
	struct cpld_mux_platform_data data;
	struct i2c_adapter *cpld_adap;
	struct i2c_adapter *parent_adap;
	u8 last_chan;
};

/*
 * The mux core holds the root adapter shared by the CPLD bus and the
 * switched bus, so the CPLD is written through its adapter's transfer
 * operation directly, without taking the lock again.
 */
static int i2c_mux_cpld_set(struct cpld_mux *mux, u8 val)
{
	struct i2c_adapter *adap = mux->cpld_adap;
	union i2c_smbus_data data = { .byte = val };
	unsigned long orig_jiffies;
	int ret, try;

	if (!adap->algo->smbus_xfer)
		return -EIO;

	orig_jiffies = jiffies;
	for (ret = 0, try = 0; try <= adap->retries; try++) {
		ret = adap->algo->smbus_xfer(adap, mux->data.cpld_addr, 0,
					     I2C_SMBUS_WRITE,
					     mux->data.select_reg,
					     I2C_SMBUS_BYTE_DATA, &data);
		if (ret != -EAGAIN)
			break;
		if (time_after(jiffies, orig_jiffies + adap->timeout))
			break;
	}
	return ret;
}

static int i2c_mux_cpld_select(struct i2c_mux_core *muxc, u32 chan)
{
	struct cpld_mux *mux = i2c_mux_priv(muxc);
	int ret;

	if (mux->last_chan == chan)
		return 0;
	ret = i2c_mux_cpld_set(mux, chan);
	mux->last_chan = ret < 0 ? mux->data.idle_state : chan;
	return ret;
}

static int i2c_mux_cpld_deselect(struct i2c_mux_core *muxc, u32 chan)
{
	struct cpld_mux *mux = i2c_mux_priv(muxc);

	if (!mux->data.idle_in_use)
		return 0;
	mux->last_chan = mux->data.idle_state;
	return i2c_mux_cpld_set(mux, mux->data.idle_state);
}

static void i2c_mux_cpld_put_adapters(struct cpld_mux *mux)
{
	i2c_put_adapter(mux->cpld_adap);
	i2c_put_adapter(mux->parent_adap);
}

static int i2c_mux_cpld_probe(struct platform_device *pdev)
{
	const struct cpld_mux_platform_data *pdata;
	struct i2c_adapter *parent, *cpld;
	struct i2c_mux_core *muxc;
	struct cpld_mux *mux;
	int i, ret;

	pdata = dev_get_platdata(&pdev->dev);
	if (!pdata || pdata->n_values < 0 || !pdata->values)
		return -ENODEV;

	parent = i2c_get_adapter(pdata->parent_bus);
	if (!parent)
		return -EPROBE_DEFER;
	cpld = i2c_get_adapter(pdata->cpld_bus);
	if (!cpld) {
		i2c_put_adapter(parent);
		return -EPROBE_DEFER;
	}

	muxc = i2c_mux_alloc(parent, &pdev->dev, pdata->n_values, sizeof(*mux),
			     0, i2c_mux_cpld_select,
			     pdata->idle_in_use ? i2c_mux_cpld_deselect : NULL);
	if (!muxc) {
		i2c_put_adapter(cpld);
		i2c_put_adapter(parent);
		return -ENOMEM;
	}
	mux = i2c_mux_priv(muxc);
	mux->data = *pdata;
	mux->parent_adap = parent;
	mux->cpld_adap = cpld;
	mux->last_chan = 0;
	platform_set_drvdata(pdev, muxc);

	for (i = 0; i < pdata->n_values; i++) {
		u32 nr = pdata->base_nr ? pdata->base_nr + i : 0;

		ret = i2c_mux_add_adapter(muxc, nr, pdata->values[i]);
		if (ret) {
			dev_err(&pdev->dev, "Failed to add adapter %d\n", i);
			i2c_mux_del_adapters(muxc);
			i2c_mux_cpld_put_adapters(mux);
			return ret;
		}
	}

	dev_dbg(&pdev->dev, "%d port mux on %s adapter\n", pdata->n_values,
		parent->name);
	return 0;
}

static void i2c_mux_cpld_remove(struct platform_device *pdev)
{
	struct i2c_mux_core *muxc = platform_get_drvdata(pdev);

	i2c_mux_del_adapters(muxc);
	i2c_mux_cpld_put_adapters(i2c_mux_priv(muxc));
}

static struct platform_driver i2c_mux_cpld_driver = {
	.probe = i2c_mux_cpld_probe,
	.remove = i2c_mux_cpld_remove,
	.driver = {
		.name = "i2c-mux-cpld",
	},
};
module_platform_driver(i2c_mux_cpld_driver);

MODULE_DESCRIPTION("Delta AG7648 CPLD I2C multiplexer (SFP ports)");
MODULE_LICENSE("GPL");
MODULE_ALIAS("platform:i2c-mux-cpld");
