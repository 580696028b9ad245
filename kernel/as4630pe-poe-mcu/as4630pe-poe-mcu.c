// SPDX-License-Identifier: GPL-2.0
/*
 * Accton AS4630-54PE PoE controller transport.
 *
 * Carries the PSE controller's 12-byte messages over SMBus I2C-block
 * transfers and switches the controller's supply through the board CPLD.
 */

#include <linux/delay.h>
#include <linux/i2c.h>
#include <linux/module.h>
#include <linux/slab.h>

#include "as4630-54pe-cpld.h"
#include "psemcu.h"

#define AS4630_CPLD_ADDR		0x60
#define AS4630_CPLD_REG_POE_POWER	0x18
#define AS4630_CPLD_POE_POWER_ON	BIT(0)

#define AS4630_POE_REPLY_CMD		0x00
#define AS4630_POE_REPLY_DELAY_MS	40


struct as4630_poe_mcu {
	struct psemcu_mcu mcu;
	struct i2c_client *client;
};

static int as4630_poe_pse_do_txrx(struct psemcu_mcu *mcu, const u8 *req,
				  u8 *reply)
{
	struct as4630_poe_mcu *poe = container_of(mcu, struct as4630_poe_mcu,
						  mcu);
	u8 buf[PSEMCU_MSG_LEN];
	int ret;

	ret = i2c_smbus_write_i2c_block_data(poe->client, req[0],
					     PSEMCU_MSG_LEN - 1, req + 1);
	if (ret < 0)
		return ret;

	/* The controller answers after a fixed delay; it has no ready flag. */
	msleep(AS4630_POE_REPLY_DELAY_MS);

	ret = i2c_smbus_read_i2c_block_data(poe->client, AS4630_POE_REPLY_CMD,
					    PSEMCU_MSG_LEN, buf);
	if (ret < 0)
		return ret;
	if (reply)
		memcpy(reply, buf, PSEMCU_MSG_LEN);
	return 0;
}

/*
 * The board's CPLD driver is not part of this system, so its functions are
 * looked up when needed instead of being linked against.
 */
static int as4630_poe_pse_set_power(struct psemcu_mcu *mcu, int on)
{
	typeof(&as4630_54pe_cpld_read) cpld_read;
	typeof(&as4630_54pe_cpld_write) cpld_write;
	int val;

	cpld_read = symbol_get(as4630_54pe_cpld_read);
	cpld_write = symbol_get(as4630_54pe_cpld_write);
	if (!cpld_read || !cpld_write) {
		val = -ENODEV;
		goto out;
	}

	val = cpld_read(AS4630_CPLD_ADDR, AS4630_CPLD_REG_POE_POWER);
	if (val < 0)
		goto out;
	if (on)
		val |= AS4630_CPLD_POE_POWER_ON;
	else
		val &= ~AS4630_CPLD_POE_POWER_ON;
	val = cpld_write(AS4630_CPLD_ADDR, AS4630_CPLD_REG_POE_POWER, val);
out:
	if (cpld_write)
		symbol_put(as4630_54pe_cpld_write);
	if (cpld_read)
		symbol_put(as4630_54pe_cpld_read);
	return val;
}

static const struct psemcu_ops as4630_poe_ops = {
	.set_power = as4630_poe_pse_set_power,
	.txrx = as4630_poe_pse_do_txrx,
};

static int as4630_poe_probe(struct i2c_client *client)
{
	struct as4630_poe_mcu *poe;

	if (!i2c_check_functionality(client->adapter,
				     I2C_FUNC_SMBUS_READ_I2C_BLOCK |
				     I2C_FUNC_SMBUS_WRITE_I2C_BLOCK))
		return -EIO;

	poe = devm_kzalloc(&client->dev, sizeof(*poe), GFP_KERNEL);
	if (!poe)
		return -ENOMEM;
	poe->client = client;
	i2c_set_clientdata(client, poe);
	return psemcu_init(&poe->mcu, &client->dev, &as4630_poe_ops);
}

static void as4630_poe_remove(struct i2c_client *client)
{
	struct as4630_poe_mcu *poe = i2c_get_clientdata(client);

	psemcu_remove(&poe->mcu);
}

static const struct i2c_device_id as4630_poe_id[] = {
	{ "as4630_54pe_poe_mcu", 0 },
	{ }
};
MODULE_DEVICE_TABLE(i2c, as4630_poe_id);

static struct i2c_driver as4630_poe_driver = {
	.driver = {
		.name = "as4630_54pe_poe_mcu",
	},
	.probe = as4630_poe_probe,
	.remove = as4630_poe_remove,
	.id_table = as4630_poe_id,
};
module_i2c_driver(as4630_poe_driver);

MODULE_DESCRIPTION("Accton AS4630-54PE PoE controller transport");
MODULE_LICENSE("GPL");
