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

// Gives the psemcu code its two board operations: exchanging a message with the PoE controller
// over SMBus, and switching the controller's supply. probe() checks the adapter and the CPLD
// functions before it passes the operations to psemcu_init(). Each call brings back the embedded
// psemcu_mcu, from which the transfer finds its I2C client.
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

	// The first request byte travels as the SMBus command and the other 11 as the block, so the
	// controller receives 12 bytes in a row without a length byte.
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
	// reply may be NULL: the answer is still read from the controller and then dropped.
	if (reply)
		memcpy(reply, buf, PSEMCU_MSG_LEN);
	return 0;
}

// Only bit 0 changes and the other bits are written back as read, so 0x06 becomes 0x07 for on. The
// weak CPLD functions are called without a NULL test because probe() fails when they are missing.
static int as4630_poe_pse_set_power(struct psemcu_mcu *mcu, int on)
{
	int val;

	val = as4630_54pe_cpld_read(AS4630_CPLD_ADDR,
				    AS4630_CPLD_REG_POE_POWER);
	if (val < 0)
		return val;
	if (on)
		val |= AS4630_CPLD_POE_POWER_ON;
	else
		val &= ~AS4630_CPLD_POE_POWER_ON;
	return as4630_54pe_cpld_write(AS4630_CPLD_ADDR,
				      AS4630_CPLD_REG_POE_POWER, val);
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
	/* Without the CPLD the supply cannot be switched: send nothing. */
	if (!as4630_54pe_cpld_read || !as4630_54pe_cpld_write)
		return dev_err_probe(&client->dev, -ENODEV,
				     "no AS4630-54PE CPLD driver was loaded before this module\n");

	poe = devm_kzalloc(&client->dev, sizeof(*poe), GFP_KERNEL);
	if (!poe)
		return -ENOMEM;
	// Has to be set before psemcu_init() receives the operations, as the transfer uses it.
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
