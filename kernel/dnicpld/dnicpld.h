/* SPDX-License-Identifier: GPL-2.0 */
#ifndef DNICPLD_H
#define DNICPLD_H

#include <linux/types.h>

/* Reaches bound CPLDs by bus number and address; also detects Delta boards. */
int dnicpld_read(int bus, u16 addr, u8 reg);
int dnicpld_write(int bus, u16 addr, u8 reg, u8 value);
int platform_cpld(void);

#endif
