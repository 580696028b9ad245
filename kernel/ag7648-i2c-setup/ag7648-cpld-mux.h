/* SPDX-License-Identifier: GPL-2.0 */
#ifndef AG7648_CPLD_MUX_H
#define AG7648_CPLD_MUX_H

#include <linux/types.h>

/* Platform data of the "i2c-mux-cpld" and "i2c-mux-cpld-2" devices. */
struct cpld_mux_platform_data {
	u8 cpld_bus;		/* bus carrying the CPLD */
	u8 cpld_addr;
	u8 select_reg;
	u8 parent_bus;		/* bus the multiplexer switches */
	int base_nr;		/* bus number of channel 0, 0 for dynamic */
	const u8 *values;	/* channel value per channel index */
	int n_values;
	u8 idle_in_use;
	u8 idle_state;
};

#endif
