// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Front-panel system LEDs of the Accton AS5835-54X as LED class devices:
 * bit fields of register 0x0a of the board CPLD.
 */

#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/platform_device.h>

#include "accton-leds.h"
#include "../as5835-cpld/as5835-cpld.h"

#define DRVNAME			"as5835_54x_led"

enum led_type {
	LED_TYPE_DIAG,
	LED_TYPE_LOC,
};

static const u8 led_regs[] = { 0x0a };

/* Set applies every row of the mode in order: the last one decides. */
static const struct accton_led_mode led_type_mode_data[] = {
	{ LED_TYPE_LOC,	 0, 0x30, 0x10 },
	{ LED_TYPE_LOC,	 4, 0x30, 0x20 },
	{ LED_TYPE_LOC,	 3, 0x30, 0x00 },
	{ LED_TYPE_DIAG, 0, 0x0c, 0x0c },
	{ LED_TYPE_DIAG, 1, 0x0c, 0x08 },
	{ LED_TYPE_DIAG, 3, 0x0c, 0x04 },
	{ LED_TYPE_DIAG, 3, 0x0c, 0x00 },
};

static struct accton_led board_leds[] = {
	ACCTON_LED(DRVNAME "::diag", LED_TYPE_DIAG, 0, 3, 0),
	ACCTON_LED(DRVNAME "::loc", LED_TYPE_LOC, 0, 4, 0),
	ACCTON_LED_AUTOMATIC(DRVNAME "::fan", 0),
	ACCTON_LED_AUTOMATIC(DRVNAME "::psu1", 0),
	ACCTON_LED_AUTOMATIC(DRVNAME "::psu2", 0),
};

static const struct accton_led_board board = {
	.name = "accton_as5835_54x_led",
	.cpld_read = as5835_54x_cpld_read,
	.cpld_write = as5835_54x_cpld_write,
	.regs = led_regs,
	.n_regs = ARRAY_SIZE(led_regs),
	.modes = led_type_mode_data,
	.n_modes = ARRAY_SIZE(led_type_mode_data),
	.unknown_mode = 10,
	.set_every_row = true,
	.leds = board_leds,
	.n_leds = ARRAY_SIZE(board_leds),
};

static struct accton_leds *ledctl;

static struct platform_driver accton_as5835_54x_led_driver = {
	.probe = accton_leds_probe,
	.driver = {
		.name = DRVNAME,
	},
};
module_driver(accton_as5835_54x_led_driver, accton_leds_register,
	      accton_leds_unregister, &ledctl, &board);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS5835-54X LED driver");
MODULE_LICENSE("GPL");
