// SPDX-License-Identifier: GPL-2.0
/*
 * Questone 2A baseboard CPLD: LPC I/O-port access and module entry.
 */

#include <linux/io.h>
#include <linux/module.h>

#include "sys-cpld.h"

u8 sys_cpld_inb(u16 port)
{
	return inb(port);
}

void sys_cpld_outb(u8 value, u16 port)
{
	outb(value, port);
}

static int __init sys_cpld_init(void)
{
	return sys_cpld_register();
}

static void __exit sys_cpld_exit(void)
{
	sys_cpld_unregister();
}

module_init(sys_cpld_init);
module_exit(sys_cpld_exit);

MODULE_DESCRIPTION("Celestica Questone 2A baseboard CPLD");
MODULE_LICENSE("GPL");
