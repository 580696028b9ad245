// SPDX-License-Identifier: GPL-2.0
/*
 * Delta AG7648 I2C peripheral declaration.
 *
 * Watches I2C adapters come and go and declares the board's peripherals on
 * them as they appear, so that the transceiver buses end up with fixed
 * numbers: SFP ports on buses 10-57 and QSFP ports on buses 58-63, behind
 * the two CPLD multiplexers whose platform devices are registered here.
 */

#define pr_fmt(fmt) "ag7648_i2c_setup: " fmt

#include <linux/device.h>
#include <linux/dmi.h>
#include <linux/err.h>
#include <linux/i2c.h>
#include <linux/kmod.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/slab.h>

#include "ag7648-cpld-mux.h"

// Matches a table of peripherals against I2C adapters and registers a client or a multiplexer
// platform device for each row that fits. Loading copies the table, registers a bus notifier and
// serves the adapters that already exist; the notifier serves those that appear later. The chain
// runs from the iSMT adapter over the pca9547 and its channel buses to the first CPLD multiplexer,
// whose buses in turn trigger the second. The copied table is the shared state: a row with a
// client or a setup result is done and is skipped.
enum i2c_adapter_type {
	I2C_ADAPTER_UNDEF = 0,
	I2C_ADAPTER_I801,
	I2C_ADAPTER_ISMT,
	I2C_ADAPTER_CHAN,	/* "i2c-<parent nr>-mux" */
	I2C_ADAPTER_BUS4_MUX,
};

static const char * const i2c_adapter_names[] = {
	[I2C_ADAPTER_UNDEF] = "undefined",
	[I2C_ADAPTER_I801] = "SMBus I801 adapter",
	[I2C_ADAPTER_ISMT] = "SMBus iSMT adapter",
	[I2C_ADAPTER_CHAN] = "i2c-%d-mux",
	[I2C_ADAPTER_BUS4_MUX] = "i2c-4-mux",
};

// The fields up to setup come from the constant table; the last three are filled in at run time,
// in the copy. A row with setup gets no client, so its board_info only supplies a name for the
// debug log.
struct delta_peripheral {
	struct i2c_board_info board_info;
	enum i2c_adapter_type type;
	enum i2c_adapter_type parent_type;	/* I2C_ADAPTER_CHAN only */
	int bus;				/* I2C_ADAPTER_CHAN only */
	struct platform_device *(*setup)(void);

	struct i2c_client *client;
	struct i2c_adapter *adapter;		/* remembered at load */
	struct platform_device *setup_result;
};

#define AG7648_CPLD_BUS		2
#define AG7648_CPLD_ADDR	0x32

// Channel index 0 (bus 10) has value 1 and index 47 (bus 57) has value 48; the idle state 0x3f,
// which is 63, lies outside that range.
static const u8 cpld_mux1_values[] = {
	 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16,
	17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
	33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
};

static const u8 cpld_mux2_values[] = { 0, 1, 2, 3, 4, 5 };

static const struct cpld_mux_platform_data cpld_mux1_pdata = {
	.cpld_bus = AG7648_CPLD_BUS,
	.cpld_addr = AG7648_CPLD_ADDR,
	.select_reg = 0x11,
	.parent_bus = 4,
	.base_nr = 10,
	.values = cpld_mux1_values,
	.n_values = ARRAY_SIZE(cpld_mux1_values),
	.idle_in_use = 1,
	.idle_state = 0x3f,
};

static const struct cpld_mux_platform_data cpld_mux2_pdata = {
	.cpld_bus = AG7648_CPLD_BUS,
	.cpld_addr = AG7648_CPLD_ADDR,
	.select_reg = 0x0a,
	.parent_bus = 5,
	.base_nr = 58,
	.values = cpld_mux2_values,
	.n_values = ARRAY_SIZE(cpld_mux2_values),
	.idle_in_use = 0,
	.idle_state = 0,
};

// The platform device gets its own copy of the platform data, but a shallow one, so the values
// array must stay static. An error becomes NULL, which leaves the row open to be tried again on
// the next matching adapter.
static struct platform_device *
delta_ag7648_cpld_register(const char *name, int id,
			   const struct cpld_mux_platform_data *pdata)
{
	struct platform_device *pdev;

	pdev = platform_device_register_data(NULL, name, id, pdata,
					     sizeof(*pdata));
	return IS_ERR(pdev) ? NULL : pdev;
}

static struct platform_device *delta_ag7648_cpld1_init(void)
{
	return delta_ag7648_cpld_register("i2c-mux-cpld", 1, &cpld_mux1_pdata);
}

static struct platform_device *delta_ag7648_cpld2_init(void)
{
	return delta_ag7648_cpld_register("i2c-mux-cpld-2", 2,
					  &cpld_mux2_pdata);
}

// A parent stands before what hangs off it, because release walks the rows backwards. The last row
// waits for an adapter named i2c-4-mux, a channel behind bus 4, so the second multiplexer follows
// the first.
static const struct delta_peripheral delta_ag7648_peripherals[] = {
	{
		.board_info = { I2C_BOARD_INFO("pca9547", 0x70) },
		.type = I2C_ADAPTER_ISMT,
	}, {
		.board_info = { I2C_BOARD_INFO("clock_gen", 0x69) },
		.type = I2C_ADAPTER_I801,
	}, {
		.board_info = { I2C_BOARD_INFO("tmp75", 0x4d) },
		.type = I2C_ADAPTER_CHAN,
		.parent_type = I2C_ADAPTER_ISMT,
		.bus = 2,
	}, {
		.board_info = { I2C_BOARD_INFO("tmp75", 0x4c) },
		.type = I2C_ADAPTER_CHAN,
		.parent_type = I2C_ADAPTER_ISMT,
		.bus = 3,
	}, {
		.board_info = { I2C_BOARD_INFO("tmp75", 0x4d) },
		.type = I2C_ADAPTER_CHAN,
		.parent_type = I2C_ADAPTER_ISMT,
		.bus = 3,
	}, {
		.board_info = { I2C_BOARD_INFO("tmp75", 0x4e) },
		.type = I2C_ADAPTER_CHAN,
		.parent_type = I2C_ADAPTER_ISMT,
		.bus = 3,
	}, {
		.board_info = { .type = "cpld1" },
		.type = I2C_ADAPTER_CHAN,
		.parent_type = I2C_ADAPTER_ISMT,
		.bus = 9,
		.setup = delta_ag7648_cpld1_init,
	}, {
		.board_info = { .type = "cpld2" },
		.type = I2C_ADAPTER_BUS4_MUX,
		.setup = delta_ag7648_cpld2_init,
	},
};

static const struct dmi_system_id delta_switch_dmi_table[] = {
	{
		.ident = "Delta AG7648",
		.matches = {
			DMI_MATCH(DMI_SYS_VENDOR, "Delta"),
			DMI_MATCH(DMI_PRODUCT_NAME, "AG7648"),
		},
		.driver_data = (void *)delta_ag7648_peripherals,
	}, {
		.ident = "Delta AG7648 (DNI)",
		.matches = {
			DMI_MATCH(DMI_SYS_VENDOR, "DNI"),
			DMI_MATCH(DMI_PRODUCT_NAME, "AG7648"),
		},
		.driver_data = (void *)delta_ag7648_peripherals,
	}, {
		.ident = "Delta AG7648 (OEM)",
		.matches = {
			DMI_MATCH(DMI_SYS_VENDOR, "OEM"),
			DMI_MATCH(DMI_PRODUCT_NAME, "AG-7648PL"),
		},
		.driver_data = (void *)delta_ag7648_peripherals,
	},
	{ }
};
MODULE_DEVICE_TABLE(dmi, delta_switch_dmi_table);

static struct delta_peripheral *delta_peripherals;
static int delta_num_peripherals;

// Compares only the start of the name, as adapters append details to it, for instance "i2c-4-mux
// (chan_id 0)". I2C_ADAPTER_CHAN does not work here: its entry is a format string, which
// delta_chan_matches() fills in.
static bool delta_name_matches(const struct i2c_adapter *adap,
			       enum i2c_adapter_type type)
{
	const char *name = i2c_adapter_names[type];

	return !strncmp(adap->name, name, strlen(name));
}

static bool delta_row_open(const struct delta_peripheral *p)
{
	return !p->client && !p->setup_result;
}

static void delta_switch_instantiate_i2c_device(struct delta_peripheral *p,
						struct i2c_adapter *adap)
{
	const unsigned short addr_list[] = { p->board_info.addr,
					     I2C_CLIENT_END };
	struct i2c_client *client;

	// The address is probed first, so a chip that does not answer gives an error; the row stays
	// open and is tried again when another matching adapter appears.
	client = i2c_new_scanned_device(adap, &p->board_info, addr_list, NULL);
	if (IS_ERR(client)) {
		pr_debug("failed to register device %d-%02x\n", adap->nr,
			 p->board_info.addr);
		return;
	}
	pr_debug("added i2c device %d-%02x\n", adap->nr, p->board_info.addr);
	p->client = client;
}

// The bus number alone is not enough: the bus must also be a mux channel below the right kind of
// parent. For parent 1 the prefix is "i2c-1-mux", and the dash after the number keeps it from
// matching "i2c-10-mux".
static bool delta_chan_matches(const struct delta_peripheral *p,
			       struct i2c_adapter *adap)
{
	struct i2c_adapter *parent = i2c_parent_is_i2c_adapter(adap);
	char prefix[24];

	if (adap->nr != p->bus || !parent ||
	    !delta_name_matches(parent, p->parent_type))
		return false;
	snprintf(prefix, sizeof(prefix), i2c_adapter_names[I2C_ADAPTER_CHAN],
		 parent->nr);
	return !strncmp(adap->name, prefix, strlen(prefix));
}

static void delta_switch_adapter_added(struct i2c_adapter *adap)
{
	struct delta_peripheral *p;
	bool match;
	int i;

	pr_debug("checking %s id=%u\n", adap->name, adap->nr);
	for (i = 0; i < delta_num_peripherals; i++) {
		p = &delta_peripherals[i];
		if (!delta_row_open(p))
			continue;
		if (p->type == I2C_ADAPTER_CHAN)
			match = delta_chan_matches(p, adap);
		else
			match = delta_name_matches(adap, p->type);
		if (!match)
			continue;
		if (p->setup)
			p->setup_result = p->setup();
		else
			delta_switch_instantiate_i2c_device(p, adap);
	}

	for (i = 0; i < delta_num_peripherals; i++) {
		if (delta_row_open(&delta_peripherals[i])) {
			pr_debug("found non initialized device %s\n",
				 delta_peripherals[i].board_info.type);
			break;
		}
	}
}

static int delta_switch_i2c_notifier_call(struct notifier_block *nb,
					  unsigned long action, void *data)
{
	struct i2c_adapter *adap;

	if (action != BUS_NOTIFY_ADD_DEVICE)
		return NOTIFY_DONE;
	// Clients send this event on the I2C bus as well; for them the result is NULL.
	adap = i2c_verify_adapter(data);
	if (!adap)
		return NOTIFY_DONE;
	pr_debug("%s: action=%lu\n", __func__, action);
	delta_switch_adapter_added(adap);
	return NOTIFY_DONE;
}

static struct notifier_block delta_switch_i2c_notifier = {
	.notifier_call = delta_switch_i2c_notifier_call,
};

// Only remembers adapters, and the first match wins. i2c_for_each_dev() holds the I2C core's lock
// during the walk, and a new client can bring up buses, which needs the same lock; so init creates
// the clients after the walk.
static int delta_switch_scan_peripherals(struct device *dev, void *data)
{
	struct i2c_adapter *adap = i2c_verify_adapter(dev);
	struct delta_peripheral *p;
	int i;

	if (!adap)
		return 0;
	for (i = 0; i < delta_num_peripherals; i++) {
		p = &delta_peripherals[i];
		if (p->client || p->adapter)
			continue;
		if ((p->type == I2C_ADAPTER_I801 ||
		     p->type == I2C_ADAPTER_ISMT) &&
		    delta_name_matches(adap, p->type))
			p->adapter = adap;
	}
	return 0;
}

// The order matters for the clients as well: removing the pca9547 deletes its channel buses with
// the clients on them, so the sensors there have to go first or their pointers here would be
// stale.
static void delta_switch_release(void)
{
	struct delta_peripheral *p;
	int i;

	/* Last row first: channel buses go before the devices behind them. */
	for (i = delta_num_peripherals - 1; i >= 0; i--) {
		p = &delta_peripherals[i];
		if (p->setup_result)
			platform_device_unregister(p->setup_result);
		i2c_unregister_device(p->client);
	}
	kfree(delta_peripherals);
	delta_peripherals = NULL;
}

static int __init ag7648_i2c_setup_init(void)
{
	const struct dmi_system_id *dmi;
	const struct delta_peripheral *table;
	struct delta_peripheral *p;
	int i, ret;

	dmi = dmi_first_match(delta_switch_dmi_table);
	if (!dmi) {
		pr_debug("unsupported system\n");
		return -ENODEV;
	}
	pr_debug("DMI Matched %s\n", dmi->ident);
	request_module("i2c-i801");

	table = dmi->driver_data;
	// Every DMI entry points to the same table, so its size is taken directly; a board with a
	// table of its own would need its own count.
	delta_num_peripherals = ARRAY_SIZE(delta_ag7648_peripherals);
	delta_peripherals = kmemdup(table, sizeof(delta_ag7648_peripherals),
				    GFP_KERNEL);
	if (!delta_peripherals)
		return -ENOMEM;

	// Registered before any client is created: the pca9547 can bring up its channel buses at once,
	// and without the notifier their rows would stay open.
	ret = bus_register_notifier(&i2c_bus_type, &delta_switch_i2c_notifier);
	if (ret) {
		pr_err("failed to register i2c bus notifier: %d\n", ret);
		kfree(delta_peripherals);
		delta_peripherals = NULL;
		return ret;
	}

	i2c_for_each_dev(NULL, delta_switch_scan_peripherals);
	for (i = 0; i < delta_num_peripherals; i++) {
		p = &delta_peripherals[i];
		if (delta_row_open(p) && p->adapter)
			delta_switch_instantiate_i2c_device(p, p->adapter);
	}
	return 0;
}

static void __exit ag7648_i2c_setup_exit(void)
{
	// The notifier goes first, so that no new adapter reaches the table while it is being emptied
	// and freed.
	bus_unregister_notifier(&i2c_bus_type, &delta_switch_i2c_notifier);
	delta_switch_release();
}

module_init(ag7648_i2c_setup_init);
module_exit(ag7648_i2c_setup_exit);

MODULE_DESCRIPTION("Delta AG7648 I2C peripheral set-up");
MODULE_LICENSE("GPL");
