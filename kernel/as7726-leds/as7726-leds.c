// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Front-panel system LEDs of the Accton AS7726-32X as LED class devices:
 * bit fields of register 0x41 of the board CPLD.
 */

#include <linux/kernel.h>
#include <linux/leds.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/pm.h>

#include "accton-leds.h"
#include "../as7726-cpld/as7726-cpld.h"

// Describes the board's LEDs as tables and leaves their handling to the shared accton_leds
// functions. board ties the CPLD accessors, register list, mode rows and LED array together.
// module_driver() hands &ledctl and &board to accton_leds_register at load and to
// accton_leds_unregister at unload; probe, suspend and resume are shared functions too.
#define DRVNAME			"accton_as7726_32x_led"

enum led_type {
	LED_TYPE_DIAG,
	LED_TYPE_LOC,
};

static const u8 led_regs[] = { 0x41 };

// Bit 0x80 belongs to LOC and bits 0x03 to DIAG, so the two fields share register 0x41 without
// overlap: 0x82 matches LOC mode 0 and DIAG mode 1. A DIAG field of 0 matches no row.
static const struct accton_led_mode led_type_mode_data[] = {
	{ LED_TYPE_LOC,	 0, 0x80, 0x80 },
	{ LED_TYPE_LOC,	 4, 0x80, 0x00 },
	{ LED_TYPE_DIAG, 0, 0x03, 0x03 },
	{ LED_TYPE_DIAG, 1, 0x03, 0x02 },
	{ LED_TYPE_DIAG, 3, 0x03, 0x01 },
};

#define FLAGS	LED_CORE_SUSPENDRESUME

static struct accton_led board_leds[] = {
	ACCTON_LED(DRVNAME "::diag", LED_TYPE_DIAG, 0, 3, FLAGS),
	ACCTON_LED(DRVNAME "::loc", LED_TYPE_LOC, 0, 4, FLAGS),
	ACCTON_LED_AUTOMATIC(DRVNAME "::fan", FLAGS),
	ACCTON_LED_AUTOMATIC(DRVNAME "::psu1", FLAGS),
	ACCTON_LED_AUTOMATIC(DRVNAME "::psu2", FLAGS),
};

static const struct accton_led_board board = {
	.name = DRVNAME,
	.cpld_read = as7726_32x_cpld_read,
	.cpld_write = as7726_32x_cpld_write,
	.regs = led_regs,
	.n_regs = ARRAY_SIZE(led_regs),
	.modes = led_type_mode_data,
	.n_modes = ARRAY_SIZE(led_type_mode_data),
	.unknown_mode = 0,
	.leds = board_leds,
	.n_leds = ARRAY_SIZE(board_leds),
};

static struct accton_leds *ledctl;

static DEFINE_SIMPLE_DEV_PM_OPS(accton_as7726_32x_led_pm,
				accton_leds_suspend, accton_leds_resume);

static struct platform_driver accton_as7726_32x_led_driver = {
	.probe = accton_leds_probe,
	.driver = {
		.name = DRVNAME,
		.pm = pm_sleep_ptr(&accton_as7726_32x_led_pm),
	},
};
module_driver(accton_as7726_32x_led_driver, accton_leds_register,
	      accton_leds_unregister, &ledctl, &board);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS7726-32X LED driver");
MODULE_LICENSE("GPL");
