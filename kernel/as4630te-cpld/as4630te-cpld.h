/* SPDX-License-Identifier: GPL-2.0-or-later */
#ifndef AS4630TE_CPLD_H
#define AS4630TE_CPLD_H

#include <linux/types.h>

/* Register access by CPLD bus address, shared by this board's LED and PSU drivers. */
int as4630_54te_cpld_read(unsigned short cpld_addr, u8 reg);
int as4630_54te_cpld_write(unsigned short cpld_addr, u8 reg, u8 value);

#endif
