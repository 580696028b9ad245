// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Front-panel system LEDs of the Accton AS4630-54TE as LED class devices.
 *
 * The LEDs are bit fields of two registers of the board CPLD. Their brightness
 * is a mode number: writing one sets the LED's bits to that mode's pattern,
 * reading returns the mode the bits show. The fan and PSU LEDs run by
 * themselves: they always read LED_MODE_AUTO and ignore writes.
 */

#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/leds.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/pm.h>
#include <linux/slab.h>

#include "../as4630te-cpld/as4630te-cpld.h"

#define DRVNAME			"accton_as4630_54te_led"
#define LED_NAME_PREFIX		"as4630_54te::"
#define LED_CPLD_ADDR		0x60
#define LED_REG1		0x30	/* diag, pri */
#define LED_REG2		0x31	/* poe, stk1, stk2 */
#define LED_MODE_AUTO		9
#define LED_MODE_UNKNOWN	0	/* bits that match no row */
/* The snapshot serves reads for 1.5 s whatever the tick rate. */
#define LED_SNAPSHOT_JIFFIES	(HZ + HZ / 2)

enum led_type {
	LED_TYPE_DIAG,
	LED_TYPE_PRI,
	LED_TYPE_POE,
	LED_TYPE_STK1,
	LED_TYPE_STK2,
	LED_TYPE_AUTO,		/* not driven here */
};

/* Snapshot byte (and register) of each driven LED type. */
static const u8 led_regs[] = { LED_REG1, LED_REG2 };
static const u8 led_type_reg[] = {
	[LED_TYPE_DIAG] = 0,
	[LED_TYPE_PRI]	= 0,
	[LED_TYPE_POE]	= 1,
	[LED_TYPE_STK1] = 1,
	[LED_TYPE_STK2] = 1,
};

/* The LED shows mode when (register & mask) == value. */
struct led_type_mode {
	u32 type;
	u32 mode;
	u32 mask;
	u32 value;
};

static const struct led_type_mode led_type_mode_data[] = {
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

struct as4630_54te_led_data {
	struct platform_device *pdev;
	struct mutex update_lock;	/* serialises refresh and sets */
	bool valid;
	unsigned long last_updated;	/* jiffies */
	u8 reg_val[ARRAY_SIZE(led_regs)];
};

static struct as4630_54te_led_data *ledctl;

struct board_led {
	struct led_classdev cdev;
	enum led_type type;
};

static int as4630_54te_led_update(void)
{
	size_t i;
	int ret = 0;

	mutex_lock(&ledctl->update_lock);
	if (ledctl->valid &&
	    !time_after(jiffies, ledctl->last_updated + LED_SNAPSHOT_JIFFIES))
		goto out;

	dev_dbg(&ledctl->pdev->dev, "Starting as4630_54te_led update\n");
	for (i = 0; i < ARRAY_SIZE(led_regs); i++) {
		ret = as4630_54te_cpld_read(LED_CPLD_ADDR, led_regs[i]);
		if (ret < 0) {
			ledctl->valid = false;
			dev_dbg(&ledctl->pdev->dev, "reg %d, err %d\n",
				led_regs[i], ret);
			goto out;
		}
		ledctl->reg_val[i] = ret;
	}
	ret = 0;
	ledctl->last_updated = jiffies;
	ledctl->valid = true;
out:
	mutex_unlock(&ledctl->update_lock);
	return ret;
}

static enum led_brightness as4630_54te_led_get(struct led_classdev *cdev)
{
	const struct board_led *led = container_of(cdev, struct board_led, cdev);
	size_t i;
	int ret;

	if (led->type == LED_TYPE_AUTO)
		return LED_MODE_AUTO;

	/* The core keeps the last brightness when this fails. */
	ret = as4630_54te_led_update();
	if (ret)
		return ret;

	for (i = 0; i < ARRAY_SIZE(led_type_mode_data); i++) {
		const struct led_type_mode *row = &led_type_mode_data[i];

		if (row->type == led->type &&
		    (ledctl->reg_val[led_type_reg[led->type]] & row->mask) ==
		    row->value)
			return row->mode;
	}
	return LED_MODE_UNKNOWN;
}

static int as4630_54te_led_set(struct led_classdev *cdev,
				     enum led_brightness mode)
{
	const struct board_led *led = container_of(cdev, struct board_led, cdev);
	size_t i;
	int ret;
	u8 addr, reg;

	if (led->type == LED_TYPE_AUTO)
		return 0;

	addr = led_regs[led_type_reg[led->type]];
	mutex_lock(&ledctl->update_lock);
	ret = as4630_54te_cpld_read(LED_CPLD_ADDR, addr);
	if (ret < 0) {
		dev_dbg(&ledctl->pdev->dev, "reg %d, err %d\n", addr, ret);
		goto out;
	}
	reg = ret;
	for (i = 0; i < ARRAY_SIZE(led_type_mode_data); i++) {
		const struct led_type_mode *row = &led_type_mode_data[i];

		if (row->type == led->type && row->mode == mode) {
			reg = (reg & ~row->mask) | row->value;
			break;
		}
	}
	ret = as4630_54te_cpld_write(LED_CPLD_ADDR, addr, reg);
	ledctl->valid = false;
out:
	mutex_unlock(&ledctl->update_lock);
	return ret < 0 ? ret : 0;
}

#define BOARD_LED(_name, _type, _max)					\
	{								\
		.cdev = {						\
			.name = LED_NAME_PREFIX _name,			\
			.default_trigger = "unused",			\
			.max_brightness = _max,				\
			.brightness_set_blocking = as4630_54te_led_set, \
			.brightness_get = as4630_54te_led_get,	\
			.flags = LED_CORE_SUSPENDRESUME,		\
		},							\
		.type = _type,						\
	}

static struct board_led board_leds[] = {
	BOARD_LED("diag", LED_TYPE_DIAG, 5),
	BOARD_LED("pri", LED_TYPE_PRI, 2),
	BOARD_LED("poe", LED_TYPE_POE, 2),
	BOARD_LED("stk1", LED_TYPE_STK1, 1),
	BOARD_LED("stk2", LED_TYPE_STK2, 1),
	BOARD_LED("fan", LED_TYPE_AUTO, LED_MODE_AUTO),
	BOARD_LED("psu1", LED_TYPE_AUTO, LED_MODE_AUTO),
	BOARD_LED("psu2", LED_TYPE_AUTO, LED_MODE_AUTO),
};

static int as4630_54te_led_probe(struct platform_device *pdev)
{
	size_t i;
	int ret;

	for (i = 0; i < ARRAY_SIZE(board_leds); i++) {
		ret = devm_led_classdev_register(&pdev->dev,
						 &board_leds[i].cdev);
		if (ret)
			return ret;
	}
	return 0;
}

static int as4630_54te_led_suspend(struct device *dev)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(board_leds); i++)
		led_classdev_suspend(&board_leds[i].cdev);
	return 0;
}

static int as4630_54te_led_resume(struct device *dev)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(board_leds); i++)
		led_classdev_resume(&board_leds[i].cdev);
	return 0;
}

static DEFINE_SIMPLE_DEV_PM_OPS(as4630_54te_led_pm,
				as4630_54te_led_suspend,
				as4630_54te_led_resume);

static struct platform_driver as4630_54te_led_driver = {
	.probe = as4630_54te_led_probe,
	.driver = {
		.name = DRVNAME,
		.pm = pm_sleep_ptr(&as4630_54te_led_pm),
	},
};

static int __init as4630_54te_led_init(void)
{
	int ret;

	ret = platform_driver_register(&as4630_54te_led_driver);
	if (ret)
		return ret;

	ledctl = kzalloc(sizeof(*ledctl), GFP_KERNEL);
	if (!ledctl) {
		ret = -ENOMEM;
		goto err_driver;
	}
	mutex_init(&ledctl->update_lock);

	ledctl->pdev = platform_device_register_simple(DRVNAME, PLATFORM_DEVID_NONE,
						       NULL, 0);
	if (IS_ERR(ledctl->pdev)) {
		ret = PTR_ERR(ledctl->pdev);
		goto err_free;
	}
	return 0;

err_free:
	kfree(ledctl);
err_driver:
	platform_driver_unregister(&as4630_54te_led_driver);
	return ret;
}

static void __exit as4630_54te_led_exit(void)
{
	platform_device_unregister(ledctl->pdev);
	platform_driver_unregister(&as4630_54te_led_driver);
	kfree(ledctl);
}

module_init(as4630_54te_led_init);
module_exit(as4630_54te_led_exit);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS4630-54TE LED driver");
MODULE_LICENSE("GPL");
