/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * What the LED drivers of the Accton switches share: the front-panel system
 * LEDs are bit fields of registers of the board CPLD, reached through the
 * CPLD module's register access. Their brightness is a mode number: writing
 * one sets the LED's bits to that mode's pattern, reading returns the mode
 * that the bits show. The fan and PSU LEDs run by themselves: they always
 * read ACCTON_LED_MODE_AUTO and ignore writes.
 *
 * A module describes its board with a struct accton_led_board and registers
 * with module_driver(driver, accton_leds_register, accton_leds_unregister,
 * &ledctl, &board); the driver's probe is accton_leds_probe.
 */
#ifndef ACCTON_LEDS_H
#define ACCTON_LEDS_H

#include <linux/device.h>
#include <linux/err.h>
#include <linux/kernel.h>
#include <linux/leds.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/slab.h>

#include "accton-snapshot.h"

#define ACCTON_LED_CPLD_ADDR	0x60
#define ACCTON_LED_MODE_AUTO	9
#define ACCTON_LED_MAX_REGS	2

/* The LED shows mode when (register & mask) == value. */
struct accton_led_mode {
	u32 type;
	u32 mode;
	u32 mask;
	u32 value;
};

struct accton_leds;

struct accton_led {
	struct led_classdev cdev;
	u32 type;		/* its rows of the mode table */
	u8 reg;			/* index into the board's registers */
	bool automatic;		/* not driven here */
	struct accton_leds *ctl;
};

struct accton_led_board {
	const char *name;	/* for the log */
	int (*cpld_read)(unsigned short cpld_addr, u8 reg);
	int (*cpld_write)(unsigned short cpld_addr, u8 reg, u8 value);
	/* of the snapshot, at most ACCTON_LED_MAX_REGS */
	const u8 *regs;
	size_t n_regs;
	const struct accton_led_mode *modes;
	size_t n_modes;
	u32 unknown_mode;	/* read when the bits match no row */
	/* a set applies every row of the mode, the last one deciding */
	bool set_every_row;
	struct accton_led *leds;
	size_t n_leds;
};

struct accton_leds {
	const struct accton_led_board *board;
	struct platform_device *pdev;
	struct mutex update_lock;	/* serialises refresh and sets */
	bool valid;
	unsigned long last_updated;	/* jiffies */
	u8 reg_val[ACCTON_LED_MAX_REGS];
};

/*
 * A failed read leaves the bytes from its register on as they were (zero
 * before the first good read) and clears valid: the next get tries again.
 */
static inline void accton_leds_update(struct accton_leds *ctl)
{
	const struct accton_led_board *board = ctl->board;
	size_t i;
	int ret;

	mutex_lock(&ctl->update_lock);
	if (accton_snapshot_current(ctl->valid, ctl->last_updated))
		goto out;

	dev_dbg(&ctl->pdev->dev, "Starting %s update\n", board->name);
	for (i = 0; i < board->n_regs; i++) {
		ret = board->cpld_read(ACCTON_LED_CPLD_ADDR, board->regs[i]);
		if (ret < 0) {
			ctl->valid = false;
			dev_dbg(&ctl->pdev->dev, "reg %d, err %d\n",
				board->regs[i], ret);
			goto out;
		}
		ctl->reg_val[i] = ret;
	}
	ctl->last_updated = jiffies;
	ctl->valid = true;
out:
	mutex_unlock(&ctl->update_lock);
}

static inline enum led_brightness accton_led_get(struct led_classdev *cdev)
{
	const struct accton_led *led = container_of(cdev, struct accton_led,
						    cdev);
	struct accton_leds *ctl = led->ctl;
	const struct accton_led_board *board = ctl->board;
	size_t i;

	if (led->automatic)
		return ACCTON_LED_MODE_AUTO;

	/*
	 * A mode also when the refresh failed: gets show the snapshot, and
	 * an error would make the core show the brightness last written.
	 */
	accton_leds_update(ctl);

	for (i = 0; i < board->n_modes; i++) {
		const struct accton_led_mode *row = &board->modes[i];

		if (row->type == led->type &&
		    (ctl->reg_val[led->reg] & row->mask) == row->value)
			return row->mode;
	}
	return board->unknown_mode;
}

static inline int accton_led_set(struct led_classdev *cdev,
				 enum led_brightness mode)
{
	const struct accton_led *led = container_of(cdev, struct accton_led,
						    cdev);
	struct accton_leds *ctl = led->ctl;
	const struct accton_led_board *board = ctl->board;
	u8 addr = board->regs[led->reg];
	size_t i;
	int ret;
	u8 reg;

	if (led->automatic)
		return 0;

	mutex_lock(&ctl->update_lock);
	ret = board->cpld_read(ACCTON_LED_CPLD_ADDR, addr);
	if (ret < 0) {
		dev_dbg(&ctl->pdev->dev, "reg %d, err %d\n", addr, ret);
		goto out;
	}
	reg = ret;
	for (i = 0; i < board->n_modes; i++) {
		const struct accton_led_mode *row = &board->modes[i];

		if (row->type == led->type && row->mode == mode) {
			reg = (reg & ~row->mask) | row->value;
			if (!board->set_every_row)
				break;
		}
	}
	ret = board->cpld_write(ACCTON_LED_CPLD_ADDR, addr, reg);
	ctl->valid = false;
out:
	mutex_unlock(&ctl->update_lock);
	return ret < 0 ? ret : 0;
}

#define ACCTON_LED_CDEV(_name, _max, _flags) {				\
	.name = (_name),						\
	.default_trigger = "unused",					\
	.max_brightness = (_max),					\
	.brightness_set_blocking = accton_led_set,			\
	.brightness_get = accton_led_get,				\
	.flags = (_flags),						\
}

/* An LED of mode table type _type in the board's register _reg. */
#define ACCTON_LED(_name, _type, _reg, _max, _flags) {			\
	.cdev = ACCTON_LED_CDEV(_name, _max, _flags),			\
	.type = (_type),						\
	.reg = (_reg),							\
}

#define ACCTON_LED_AUTOMATIC(_name, _flags) {				\
	.cdev = ACCTON_LED_CDEV(_name, ACCTON_LED_MODE_AUTO, _flags),	\
	.automatic = true,						\
}

/* The platform device carries the control record as its platform data. */
static inline int accton_leds_probe(struct platform_device *pdev)
{
	struct accton_leds *const *pdata = dev_get_platdata(&pdev->dev);
	const struct accton_led_board *board;
	struct accton_leds *ctl;
	size_t i;
	int ret;

	if (!pdata)
		return -ENODEV;
	ctl = *pdata;
	board = ctl->board;
	/* Registering an LED reads its brightness, which may log. */
	ctl->pdev = pdev;
	platform_set_drvdata(pdev, ctl);

	for (i = 0; i < board->n_leds; i++) {
		board->leds[i].ctl = ctl;
		ret = devm_led_classdev_register(&pdev->dev,
						 &board->leds[i].cdev);
		if (ret)
			return ret;
	}
	return 0;
}

static inline void accton_leds_for_each(struct device *dev,
					void (*op)(struct led_classdev *cdev))
{
	struct accton_leds *ctl = dev_get_drvdata(dev);
	size_t i;

	for (i = 0; i < ctl->board->n_leds; i++)
		op(&ctl->board->leds[i].cdev);
}

static inline int accton_leds_suspend(struct device *dev)
{
	accton_leds_for_each(dev, led_classdev_suspend);
	return 0;
}

static inline int accton_leds_resume(struct device *dev)
{
	accton_leds_for_each(dev, led_classdev_resume);
	return 0;
}

/*
 * Registers the driver, then a device of the driver's name without an
 * instance number, so that the driver binds at once.
 */
static inline int accton_leds_register(struct platform_driver *driver,
				       struct accton_leds **ctlp,
				       const struct accton_led_board *board)
{
	struct platform_device *pdev;
	struct accton_leds *ctl;
	int ret;

	ret = platform_driver_register(driver);
	if (ret)
		return ret;

	ctl = kzalloc(sizeof(*ctl), GFP_KERNEL);
	if (!ctl) {
		ret = -ENOMEM;
		goto err_driver;
	}
	ctl->board = board;
	mutex_init(&ctl->update_lock);

	pdev = platform_device_register_data(NULL, driver->driver.name,
					     PLATFORM_DEVID_NONE, &ctl,
					     sizeof(ctl));
	if (IS_ERR(pdev)) {
		ret = PTR_ERR(pdev);
		goto err_free;
	}
	ctl->pdev = pdev;
	*ctlp = ctl;
	return 0;

err_free:
	kfree(ctl);
err_driver:
	platform_driver_unregister(driver);
	return ret;
}

static inline void accton_leds_unregister(struct platform_driver *driver,
					  struct accton_leds **ctlp,
					  const struct accton_led_board *board)
{
	struct accton_leds *ctl = *ctlp;

	platform_device_unregister(ctl->pdev);
	platform_driver_unregister(driver);
	kfree(ctl);
}

#endif
