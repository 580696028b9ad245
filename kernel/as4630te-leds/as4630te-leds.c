// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Front-panel system LEDs of the Accton AS4630-54TE as LED class devices:
 * bit fields of registers 0x30 (diag, pri) and 0x31 (poe, stk1, stk2) of
 * the board CPLD.
 */

#include <linux/kernel.h>
#include <linux/leds.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/pm.h>

#include "accton-leds.h"
#include "../as4630te-cpld/as4630te-cpld.h"

// Describes the LEDs of one board as tables and leaves the work to the shared accton-leds code. An
// LED names its type and an index into led_regs, and the rows of that type in led_type_mode_data
// tie mode numbers to bit patterns of the register. The board structure joins these tables with
// the CPLD access functions and is handed over when the module is loaded and unloaded.
#define DRVNAME			"accton_as4630_54te_led"
#define LED_NAME_PREFIX		"as4630_54te::"

enum led_type {
	LED_TYPE_DIAG,
	LED_TYPE_PRI,
	LED_TYPE_POE,
	LED_TYPE_STK1,
	LED_TYPE_STK2,
};

static const u8 led_regs[] = { 0x30, 0x31 };

// Columns are type, mode, mask and value. With 0x21 in register 0x31, poe is mode 1 (0x01 under
// 0x03), stk1 mode 0 (0x20 under 0x20) and stk2 mode 1 (0x00 under 0x10). The diag patterns 0x40
// and 0xc0 have no row.
static const struct accton_led_mode led_type_mode_data[] = {
	{ LED_TYPE_PRI,	 0, 0x0c, 0x00 },
	{ LED_TYPE_PRI,	 0, 0x0c, 0x0c },
	{ LED_TYPE_PRI,	 1, 0x0c, 0x04 },
	{ LED_TYPE_PRI,	 2, 0x0c, 0x08 },
	{ LED_TYPE_DIAG, 0, 0xe0, 0x00 },
	{ LED_TYPE_DIAG, 0, 0xe0, 0xa0 },
	{ LED_TYPE_DIAG, 0, 0xe0, 0xe0 },
	{ LED_TYPE_DIAG, 1, 0xe0, 0x20 },
	{ LED_TYPE_DIAG, 5, 0xe0, 0x60 },
	{ LED_TYPE_DIAG, 2, 0xe0, 0x80 },
	{ LED_TYPE_POE,	 0, 0x03, 0x00 },
	{ LED_TYPE_POE,	 0, 0x03, 0x03 },
	{ LED_TYPE_POE,	 1, 0x03, 0x01 },
	{ LED_TYPE_POE,	 2, 0x03, 0x02 },
	{ LED_TYPE_STK1, 0, 0x20, 0x20 },
	{ LED_TYPE_STK1, 1, 0x20, 0x00 },
	{ LED_TYPE_STK2, 0, 0x10, 0x10 },
	{ LED_TYPE_STK2, 1, 0x10, 0x00 },
};

#define FLAGS	LED_CORE_SUSPENDRESUME

// The second number is the highest mode the type has in led_type_mode_data, so adding a higher
// mode means raising it here too.
static struct accton_led board_leds[] = {
	ACCTON_LED(LED_NAME_PREFIX "diag", LED_TYPE_DIAG, 0, 5, FLAGS),
	ACCTON_LED(LED_NAME_PREFIX "pri", LED_TYPE_PRI, 0, 2, FLAGS),
	ACCTON_LED(LED_NAME_PREFIX "poe", LED_TYPE_POE, 1, 2, FLAGS),
	ACCTON_LED(LED_NAME_PREFIX "stk1", LED_TYPE_STK1, 1, 1, FLAGS),
	ACCTON_LED(LED_NAME_PREFIX "stk2", LED_TYPE_STK2, 1, 1, FLAGS),
	ACCTON_LED_AUTOMATIC(LED_NAME_PREFIX "fan", FLAGS),
	ACCTON_LED_AUTOMATIC(LED_NAME_PREFIX "psu1", FLAGS),
	ACCTON_LED_AUTOMATIC(LED_NAME_PREFIX "psu2", FLAGS),
};

static const struct accton_led_board board = {
	.name = "as4630_54te_led",
	.cpld_read = as4630_54te_cpld_read,
	.cpld_write = as4630_54te_cpld_write,
	.regs = led_regs,
	.n_regs = ARRAY_SIZE(led_regs),
	.modes = led_type_mode_data,
	.n_modes = ARRAY_SIZE(led_type_mode_data),
	.unknown_mode = 0,
	.leds = board_leds,
	.n_leds = ARRAY_SIZE(board_leds),
};

static struct accton_leds *ledctl;

static DEFINE_SIMPLE_DEV_PM_OPS(as4630_54te_led_pm,
				accton_leds_suspend, accton_leds_resume);

static struct platform_driver as4630_54te_led_driver = {
	.probe = accton_leds_probe,
	.driver = {
		.name = DRVNAME,
		.pm = pm_sleep_ptr(&as4630_54te_led_pm),
	},
};
// The generated init and exit functions pass the same arguments to both calls: the driver, &ledctl
// and &board.
module_driver(as4630_54te_led_driver, accton_leds_register,
	      accton_leds_unregister, &ledctl, &board);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS4630-54TE LED driver");
MODULE_LICENSE("GPL");
