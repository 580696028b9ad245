/* SPDX-License-Identifier: GPL-2.0 */
#ifndef SYS_CPLD_IO_H
#define SYS_CPLD_IO_H

#include <linux/types.h>

/* Byte-wide port access, kept apart so the register logic can be tested. */
u8 sys_cpld_inb(u16 port);
void sys_cpld_outb(u8 value, u16 port);

#endif
