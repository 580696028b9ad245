/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What the two Delta AG7648 CPLD I2C multiplexers share: a CPLD register on
 * one bus selects which EEPROM segment another bus reaches; one adapter per
 * channel value of the platform data. The variants differ in what they
 * write to the register and whether they park it after a transfer.
 */
#ifndef AG7648_CPLD_MUX_CORE_H
#define AG7648_CPLD_MUX_CORE_H

#include <linux/i2c.h>
#include <linux/i2c-mux.h>
#include <linux/jiffies.h>
#include <linux/platform_device.h>

#include "ag7648-cpld-mux.h"

struct cpld_mux {
	struct cpld_mux_platform_data data;
	struct i2c_adapter *cpld_adap;
	struct i2c_adapter *parent_adap;
	u8 last_chan;		/* for the variant that parks the register */
};

static inline int i2c_mux_cpld_write(struct cpld_mux *mux, u8 val)
{
	struct i2c_adapter *adap = mux->cpld_adap;
	union i2c_smbus_data data = { .byte = val };

	return adap->algo->smbus_xfer(adap, mux->data.cpld_addr, 0,
				      I2C_SMBUS_WRITE, mux->data.select_reg,
				      I2C_SMBUS_BYTE_DATA, &data);
}

/*
 * The mux core holds the root adapter shared by the CPLD bus and the
 * switched bus, so the CPLD is written through its adapter's transfer
 * operation directly, without taking the lock again; write() is tried
 * again on -EAGAIN as the I2C core would, within the adapter's retries and
 * timeout.
 */
static inline int i2c_mux_cpld_set(struct cpld_mux *mux, u8 val,
				   int (*write)(struct cpld_mux *mux, u8 val))
{
	struct i2c_adapter *adap = mux->cpld_adap;
	unsigned long orig_jiffies;
	int ret, try;

	if (!adap->algo->smbus_xfer)
		return -EIO;

	orig_jiffies = jiffies;
	for (ret = 0, try = 0; try <= adap->retries; try++) {
		ret = write(mux, val);
		if (ret != -EAGAIN)
			break;
		if (time_after(jiffies, orig_jiffies + adap->timeout))
			break;
	}
	return ret;
}

static inline void i2c_mux_cpld_put_adapters(struct cpld_mux *mux)
{
	i2c_put_adapter(mux->cpld_adap);
	i2c_put_adapter(mux->parent_adap);
}

/* deselect is used only when the platform data asks for an idle state. */
static inline int i2c_mux_cpld_probe(struct platform_device *pdev,
				     int (*select)(struct i2c_mux_core *muxc,
						   u32 chan),
				     int (*deselect)(struct i2c_mux_core *muxc,
						     u32 chan))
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
			     0, select, pdata->idle_in_use ? deselect : NULL);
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

static inline void i2c_mux_cpld_remove(struct platform_device *pdev)
{
	struct i2c_mux_core *muxc = platform_get_drvdata(pdev);

	i2c_mux_del_adapters(muxc);
	i2c_mux_cpld_put_adapters(i2c_mux_priv(muxc));
}

#endif
