// SPDX-License-Identifier: GPL-2.0
/*
 * I/O-port access of the Questone 2A baseboard CPLD.
 */

#include <linux/io.h>

#include "sys-cpld-io.h"

u8 sys_cpld_inb(u16 port)
{
	return inb(port);
}

void sys_cpld_outb(u8 value, u16 port)
{
	outb(value, port);
}
