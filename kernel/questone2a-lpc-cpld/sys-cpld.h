/* SPDX-License-Identifier: GPL-2.0 */
#ifndef SYS_CPLD_H
#define SYS_CPLD_H

#include <linux/types.h>

/* Byte-wide port access, kept apart so the register logic can be tested. */
u8 sys_cpld_inb(u16 port);
void sys_cpld_outb(u8 value, u16 port);

/* The "sys_cpld" platform device and its driver. */
int sys_cpld_register(void);
void sys_cpld_unregister(void);

#endif
