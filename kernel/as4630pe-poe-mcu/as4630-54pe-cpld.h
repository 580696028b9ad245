/* SPDX-License-Identifier: GPL-2.0 */
#ifndef AS4630_54PE_CPLD_H
#define AS4630_54PE_CPLD_H

#include <linux/compiler.h>
#include <linux/types.h>

/*
 * Exported by the AS4630-54PE CPLD driver, which is not part of this
 * system, to every module and not only to GPL ones: symbol_get() refuses
 * such exports.  Its users import the functions as weak references
 * instead, which the module loader resolves whichever way they are
 * exported:
 * - loaded after the CPLD driver, a user gets the functions and holds the
 *   CPLD driver until it is unloaded itself;
 * - loaded before it, the user finds them NULL, also once the CPLD driver
 *   is loaded, until the user is loaded again.
 * The loader also checks the functions' symbol versions: a user built
 * without them (neither in one Kbuild pass with the CPLD driver nor with
 * its Module.symvers in KBUILD_EXTRA_SYMBOLS) is refused at load beside a
 * CPLD driver that has them.
 *
 * A stand-in of the CPLD driver defines AS4630_54PE_CPLD_DRIVER.
 */
#ifdef AS4630_54PE_CPLD_DRIVER
#define AS4630_54PE_CPLD_IMPORT
#else
#define AS4630_54PE_CPLD_IMPORT __weak
#endif

AS4630_54PE_CPLD_IMPORT int as4630_54pe_cpld_read(unsigned short cpld_addr,
						  u8 reg);
AS4630_54PE_CPLD_IMPORT int as4630_54pe_cpld_write(unsigned short cpld_addr,
						   u8 reg, u8 value);

#endif
