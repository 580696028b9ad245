// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Front-panel system LEDs of the Accton AS5835-54X as LED class devices.
 *
 * The LEDs are bit fields of a register of the board CPLD. Their brightness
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
#include <linux/slab.h>

#include "../as5835-cpld/as5835-cpld.h"

#define DRVNAME			"as5835_54x_led"
#define LED_CPLD_ADDR		0x60
#define LED_REG			0x0a
#define LED_MODE_AUTO		9
#define LED_MODE_UNKNOWN	10	/* bits that match no row */
/* The snapshot serves reads for 1.5 s whatever the tick rate. */
#define LED_SNAPSHOT_JIFFIES	(HZ + HZ / 2)

enum led_type {
	LED_TYPE_DIAG,
	LED_TYPE_LOC,
	LED_TYPE_AUTO,		/* not driven here */
};

/* The LED shows mode when (register & mask) == value. */
struct led_type_mode {
	u32 type;
	u32 mode;
	u32 mask;
	u32 value;
};

/* Set applies every row of the mode in order: the last one decides. */
static const struct led_type_mode led_type_mode_data[] = {
	{ LED_TYPE_LOC,	 0, 0x30, 0x10 },
	{ LED_TYPE_LOC,	 4, 0x30, 0x20 },
	{ LED_TYPE_LOC,	 3, 0x30, 0x00 },
	{ LED_TYPE_DIAG, 0, 0x0c, 0x0c },
	{ LED_TYPE_DIAG, 1, 0x0c, 0x08 },
	{ LED_TYPE_DIAG, 3, 0x0c, 0x04 },
	{ LED_TYPE_DIAG, 3, 0x0c, 0x00 },
};

struct accton_as5835_54x_led_data {
	struct platform_device *pdev;
	struct mutex update_lock;	/* serialises refresh and sets */
	bool valid;
	unsigned long last_updated;	/* jiffies */
	u8 reg_val;
};

static struct accton_as5835_54x_led_data *ledctl;

struct board_led {
	struct led_classdev cdev;
	enum led_type type;
};

static int accton_as5835_54x_led_update(void)
{
	int ret = 0;

	mutex_lock(&ledctl->update_lock);
	if (!ledctl->valid ||
	    time_after(jiffies, ledctl->last_updated + LED_SNAPSHOT_JIFFIES)) {
		dev_dbg(&ledctl->pdev->dev,
			"Starting accton_as5835_54x_led update\n");
		ret = as5835_54x_cpld_read(LED_CPLD_ADDR, LED_REG);
		if (ret < 0) {
			ledctl->valid = false;
			dev_dbg(&ledctl->pdev->dev, "reg %d, err %d\n",
				LED_REG, ret);
		} else {
			ledctl->reg_val = ret;
			ledctl->last_updated = jiffies;
			ledctl->valid = true;
			ret = 0;
		}
	}
	mutex_unlock(&ledctl->update_lock);
	return ret;
}

static enum led_brightness accton_as5835_54x_led_get(struct led_classdev *cdev)
{
	const struct board_led *led = container_of(cdev, struct board_led, cdev);
	size_t i;
	int ret;

	if (led->type == LED_TYPE_AUTO)
		return LED_MODE_AUTO;

	/* The core keeps the last brightness when this fails. */
	ret = accton_as5835_54x_led_update();
	if (ret)
		return ret;

	for (i = 0; i < ARRAY_SIZE(led_type_mode_data); i++) {
		const struct led_type_mode *row = &led_type_mode_data[i];

		if (row->type == led->type &&
		    (ledctl->reg_val & row->mask) == row->value)
			return row->mode;
	}
	return LED_MODE_UNKNOWN;
}

static int accton_as5835_54x_led_set(struct led_classdev *cdev,
				     enum led_brightness mode)
{
	const struct board_led *led = container_of(cdev, struct board_led, cdev);
	size_t i;
	int ret;
	u8 reg;

	if (led->type == LED_TYPE_AUTO)
		return 0;

	mutex_lock(&ledctl->update_lock);
	ret = as5835_54x_cpld_read(LED_CPLD_ADDR, LED_REG);
	if (ret < 0) {
		dev_dbg(&ledctl->pdev->dev, "reg %d, err %d\n", LED_REG, ret);
		goto out;
	}
	reg = ret;
	for (i = 0; i < ARRAY_SIZE(led_type_mode_data); i++) {
		const struct led_type_mode *row = &led_type_mode_data[i];

		if (row->type == led->type && row->mode == mode)
			reg = (reg & ~row->mask) | row->value;
	}
	ret = as5835_54x_cpld_write(LED_CPLD_ADDR, LED_REG, reg);
	ledctl->valid = false;
out:
	mutex_unlock(&ledctl->update_lock);
	return ret < 0 ? ret : 0;
}

#define BOARD_LED(_name, _type, _max)					\
	{								\
		.cdev = {						\
			.name = DRVNAME "::" _name,			\
			.default_trigger = "unused",			\
			.max_brightness = _max,				\
			.brightness_set_blocking = accton_as5835_54x_led_set, \
			.brightness_get = accton_as5835_54x_led_get,	\
		},							\
		.type = _type,						\
	}

static struct board_led board_leds[] = {
	BOARD_LED("diag", LED_TYPE_DIAG, 3),
	BOARD_LED("loc", LED_TYPE_LOC, 4),
	BOARD_LED("fan", LED_TYPE_AUTO, LED_MODE_AUTO),
	BOARD_LED("psu1", LED_TYPE_AUTO, LED_MODE_AUTO),
	BOARD_LED("psu2", LED_TYPE_AUTO, LED_MODE_AUTO),
};

static int accton_as5835_54x_led_probe(struct platform_device *pdev)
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

static struct platform_driver accton_as5835_54x_led_driver = {
	.probe = accton_as5835_54x_led_probe,
	.driver = {
		.name = DRVNAME,
	},
};

static int __init accton_as5835_54x_led_init(void)
{
	int ret;

	ret = platform_driver_register(&accton_as5835_54x_led_driver);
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
	platform_driver_unregister(&accton_as5835_54x_led_driver);
	return ret;
}

static void __exit accton_as5835_54x_led_exit(void)
{
	platform_device_unregister(ledctl->pdev);
	platform_driver_unregister(&accton_as5835_54x_led_driver);
	kfree(ledctl);
}

module_init(accton_as5835_54x_led_init);
module_exit(accton_as5835_54x_led_exit);

MODULE_AUTHOR("quenta developers");
MODULE_DESCRIPTION("Accton AS5835-54X LED driver");
MODULE_LICENSE("GPL");
