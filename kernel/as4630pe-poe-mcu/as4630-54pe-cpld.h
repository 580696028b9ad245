/* SPDX-License-Identifier: GPL-2.0 */
#ifndef AS4630_54PE_CPLD_H
#define AS4630_54PE_CPLD_H

#include <linux/types.h>

/* Exported by the AS4630-54PE CPLD driver. */
int as4630_54pe_cpld_read(unsigned short cpld_addr, u8 reg);
int as4630_54pe_cpld_write(unsigned short cpld_addr, u8 reg, u8 value);

#endif
