/* SPDX-License-Identifier: GPL-2.0 */
#ifndef PSEMCU_H
#define PSEMCU_H

#include <linux/device.h>
#include <linux/mutex.h>
#include <linux/types.h>

#define PSEMCU_MSG_LEN		12

struct psemcu_mcu;

struct psemcu_ops {
	int (*set_power)(struct psemcu_mcu *mcu, int on);
	int (*init)(struct psemcu_mcu *mcu);
	int (*txrx)(struct psemcu_mcu *mcu, const u8 *req, u8 *reply);
};

struct psemcu_port {
	struct psemcu_mcu *mcu;
	u8 index;
	u8 enabled;
};

/* Allocated zeroed by the board driver, which may append its own fields. */
struct psemcu_mcu {
	struct device *dev;
	struct mutex mutex;	/* serialises messages after start-up */
	struct dentry *debugfs;
	u8 seq;
	const struct psemcu_ops *ops;
	int setup_value;
	int nports;
	struct psemcu_port *ports;
};

int psemcu_init(struct psemcu_mcu *mcu, struct device *dev,
		const struct psemcu_ops *ops);
int psemcu_send(struct psemcu_mcu *mcu, u8 *req, u8 *reply, int seq);
void psemcu_remove(struct psemcu_mcu *mcu);

#endif
