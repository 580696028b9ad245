// SPDX-License-Identifier: GPL-2.0
/*
 * Celestica Questone 2A baseboard CPLD.
 *
 * The CPLD sits on the LPC bus as the I/O ports 0xa100-0xa1ff.  Its version,
 * scratch and system LED registers, a peek and poke of any of its ports and
 * a raw dump are attributes of the platform device "sys_cpld".
 */

#include <linux/delay.h>
#include <linux/ioport.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/string.h>
#include <linux/sysfs.h>

#include "sys-cpld.h"

#define DRIVER_NAME		"sys_cpld"

#define CPLD_PORT_BASE		0xa100
#define CPLD_PORT_END		0xa1ff
#define CPLD_PORT_VERSION	0xa100
#define CPLD_PORT_SCRATCH	0xa101
#define CPLD_PORT_SYS_LED	0xa162
// Covers the ports 0xa100 to 0xa176, less than the whole port range.
#define CPLD_DUMP_SIZE		119

// The LED register holds two 2-bit fields: the state in bits 0-1 and the color in bits 4-5.
#define SYS_LED_STATE_SHIFT	0
#define SYS_LED_COLOR_SHIFT	4
#define SYS_LED_FIELD_MASK	0x3

// getreg_port carries the port chosen by a write to getreg over to the next read of it. port_first
// and port_last are inclusive bounds, set once in probe.
struct cpld_data {
	struct mutex cpld_lock;	/* serialises every port access */
	u16 getreg_port;
	u16 port_first;
	u16 port_last;
};

// The position of a word is the value of its register field, so the order matters: "4k" is 2. Both
// tables need four words, as a 2-bit field can read back as any of 0 to 3.
static const char * const sys_led_states[] = { "on", "1k", "4k", "off" };
static const char * const sys_led_colors[] = { "both", "green", "yellow",
					       "off" };

// Takes cpld_lock itself, so it must not be called with the lock held: the mutex is not recursive.
static u8 cpld_read(struct cpld_data *data, u16 port)
{
	u8 val;

	mutex_lock(&data->cpld_lock);
	val = sys_cpld_inb(port);
	mutex_unlock(&data->cpld_lock);
	return val;
}

/* Ports are checked against the device's resource before any access. */
static int cpld_parse_port(struct cpld_data *data, const char *s, u16 *port)
{
	// Wider than a port, so that 0x1a100 fails the range check instead of being cut to 0xa100.
	unsigned int val;

	if (kstrtouint(s, 16, &val))
		return -EINVAL;
	if (val < data->port_first || val > data->port_last)
		return -EINVAL;
	*port = val;
	return 0;
}

static ssize_t version_show(struct device *dev, struct device_attribute *attr,
			    char *buf)
{
	return sprintf(buf, "0x%2.2x\n",
		       cpld_read(dev_get_drvdata(dev), CPLD_PORT_VERSION));
}

static ssize_t scratch_show(struct device *dev, struct device_attribute *attr,
			    char *buf)
{
	return sprintf(buf, "0x%2.2x\n",
		       cpld_read(dev_get_drvdata(dev), CPLD_PORT_SCRATCH));
}

static ssize_t scratch_store(struct device *dev, struct device_attribute *attr,
			     const char *buf, size_t count)
{
	struct cpld_data *data = dev_get_drvdata(dev);
	unsigned long val;

	// The value is hexadecimal with or without 0x, and only its low byte is written: 1ff stores
	// 0xff.
	if (kstrtoul(buf, 16, &val))
		return -EINVAL;
	mutex_lock(&data->cpld_lock);
	sys_cpld_outb(val & 0xff, CPLD_PORT_SCRATCH);
	mutex_unlock(&data->cpld_lock);
	return count;
}

static ssize_t getreg_show(struct device *dev, struct device_attribute *attr,
			   char *buf)
{
	struct cpld_data *data = dev_get_drvdata(dev);

	return sprintf(buf, "0x%2.2x\n",
		       cpld_read(data, READ_ONCE(data->getreg_port)));
}

// Only remembers the port and does not touch the hardware; getreg_show() does the read. The range
// check here is what lets the show method use the port unchecked.
static ssize_t getreg_store(struct device *dev, struct device_attribute *attr,
			    const char *buf, size_t count)
{
	struct cpld_data *data = dev_get_drvdata(dev);
	u16 port;
	int ret;

	ret = cpld_parse_port(data, buf, &port);
	if (ret)
		return ret;
	WRITE_ONCE(data->getreg_port, port);
	return count;
}

// Takes "port value", both hexadecimal: "a101 5a" writes 0x5a to port 0xa101. The split is at the
// first space, and a second space in a row fails with -EINVAL because kstrtoul() does not skip
// blanks.
static ssize_t setreg_store(struct device *dev, struct device_attribute *attr,
			    const char *buf, size_t count)
{
	struct cpld_data *data = dev_get_drvdata(dev);
	char text[32], *value;
	unsigned long val;
	u16 port;
	int ret;

	// Leaves one byte for the NUL, so at most 31 characters are accepted.
	if (count >= sizeof(text))
		return -EINVAL;
	// The text is cut in two below, which the const sysfs buffer does not allow.
	memcpy(text, buf, count);
	text[count] = '\0';
	value = strchr(text, ' ');
	if (!value)
		return -EINVAL;
	*value++ = '\0';
	ret = cpld_parse_port(data, text, &port);
	if (ret)
		return ret;
	if (kstrtoul(value, 16, &val))
		return -EINVAL;

	mutex_lock(&data->cpld_lock);
	sys_cpld_outb(val & 0xff, port);
	mutex_unlock(&data->cpld_lock);
	return count;
}

// With 0x21 in the register, shift 4 gives 2, "yellow" in the color table, and shift 0 gives 1,
// "1k" in the state table.
static ssize_t cpld_show_field(struct device *dev, char *buf, int shift,
			       const char * const *words)
{
	u8 val = cpld_read(dev_get_drvdata(dev), CPLD_PORT_SYS_LED);

	return sprintf(buf, "%s\n", words[(val >> shift) & SYS_LED_FIELD_MASK]);
}

static ssize_t cpld_store_field(struct device *dev, const char *buf,
				size_t count, int shift,
				const char * const *words, size_t nwords)
{
	struct cpld_data *data = dev_get_drvdata(dev);
	int idx;
	u8 val;

	// Accepts the word with or without a trailing newline. The tables have no NULL at the end, so
	// nwords is what stops the search.
	idx = __sysfs_match_string(words, nwords, buf);
	if (idx < 0)
		return -EINVAL;

	// The lock spans both the read and the write, or a concurrent store to the other field could
	// be lost. Storing the state "off" (3) over 0x21 clears bits 0-1 to give 0x20, then writes
	// 0x23, with the color kept.
	mutex_lock(&data->cpld_lock);
	val = sys_cpld_inb(CPLD_PORT_SYS_LED);
	val &= ~(SYS_LED_FIELD_MASK << shift);
	val |= idx << shift;
	sys_cpld_outb(val, CPLD_PORT_SYS_LED);
	mutex_unlock(&data->cpld_lock);
	return count;
}

static ssize_t sys_led_show(struct device *dev, struct device_attribute *attr,
			    char *buf)
{
	return cpld_show_field(dev, buf, SYS_LED_STATE_SHIFT, sys_led_states);
}

static ssize_t sys_led_store(struct device *dev, struct device_attribute *attr,
			     const char *buf, size_t count)
{
	return cpld_store_field(dev, buf, count, SYS_LED_STATE_SHIFT,
				sys_led_states, ARRAY_SIZE(sys_led_states));
}

static ssize_t sys_led_color_show(struct device *dev,
				  struct device_attribute *attr, char *buf)
{
	return cpld_show_field(dev, buf, SYS_LED_COLOR_SHIFT, sys_led_colors);
}

static ssize_t sys_led_color_store(struct device *dev,
				   struct device_attribute *attr,
				   const char *buf, size_t count)
{
	return cpld_store_field(dev, buf, count, SYS_LED_COLOR_SHIFT,
				sys_led_colors, ARRAY_SIZE(sys_led_colors));
}

static ssize_t dump_read(struct file *filp, struct kobject *kobj,
			 struct bin_attribute *attr, char *buf, loff_t off,
			 size_t count)
{
	struct cpld_data *data = dev_get_drvdata(kobj_to_dev(kobj));
	size_t i;

	// An offset of exactly 119 passes and yields a count of 0, which the reader sees as end of
	// file.
	if (off < 0 || off > CPLD_DUMP_SIZE)
		return -EINVAL;
	// A read of 50 bytes at offset 100 is cut to 19.
	count = min_t(size_t, count, CPLD_DUMP_SIZE - off);

	/* The LPC bridge wants the CPLD read slowly. */
	mutex_lock(&data->cpld_lock);
	for (i = 0; i < count; i++) {
		buf[i] = sys_cpld_inb(CPLD_PORT_BASE + off + i);
		// Sleeps with cpld_lock held, so a full dump keeps the other attributes waiting for at
		// least 119 ms.
		usleep_range(1000, 1100);
	}
	mutex_unlock(&data->cpld_lock);
	return count;
}

static DEVICE_ATTR_RO(version);
static DEVICE_ATTR_RW(scratch);
static DEVICE_ATTR_RW(getreg);
static DEVICE_ATTR_WO(setreg);
static DEVICE_ATTR_RW(sys_led);
static DEVICE_ATTR_RW(sys_led_color);
static BIN_ATTR_RO(dump, CPLD_DUMP_SIZE);

static struct attribute *sys_cpld_attrs[] = {
	&dev_attr_version.attr,
	&dev_attr_scratch.attr,
	&dev_attr_getreg.attr,
	&dev_attr_setreg.attr,
	&dev_attr_sys_led.attr,
	&dev_attr_sys_led_color.attr,
	NULL
};

static struct bin_attribute *sys_cpld_bin_attrs[] = {
	&bin_attr_dump,
	NULL
};

static const struct attribute_group sys_cpld_group = {
	.attrs = sys_cpld_attrs,
	.bin_attrs = sys_cpld_bin_attrs,
};
// Builds the sys_cpld_groups array that the driver's dev_groups refers to.
__ATTRIBUTE_GROUPS(sys_cpld);

static int sys_cpld_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct cpld_data *data;
	struct resource *res;

	data = devm_kzalloc(dev, sizeof(*data), GFP_KERNEL);
	if (!data)
		return -ENOMEM;
	mutex_init(&data->cpld_lock);
	// A read of getreg before any write to it therefore shows port 0xa100, the version register.
	data->getreg_port = CPLD_PORT_BASE;

	res = platform_get_resource(pdev, IORESOURCE_IO, 0);
	if (!res) {
		dev_err(dev, "Specified Resource Not Available...\n");
		return -ENODEV;
	}
	data->port_first = res->start;
	data->port_last = res->end;
	// The driver core adds the dev_groups attributes only after probe succeeds, so the show and
	// store methods find this pointer set.
	platform_set_drvdata(pdev, data);
	return 0;
}

static struct platform_driver sys_cpld_driver = {
	.probe = sys_cpld_probe,
	.driver = {
		.name = DRIVER_NAME,
		.dev_groups = sys_cpld_groups,
	},
};

static const struct resource sys_cpld_resources[] = {
	DEFINE_RES_IO(CPLD_PORT_BASE, CPLD_PORT_END - CPLD_PORT_BASE + 1),
};

static struct platform_device *sys_cpld_pdev;

// The device comes first, so that registering the driver finds it and runs the probe. If the
// driver cannot be registered, the device is taken back out. The id of -1 keeps a number out of
// the device name.
int sys_cpld_register(void)
{
	int ret;

	sys_cpld_pdev = platform_device_register_simple(DRIVER_NAME, -1,
						sys_cpld_resources,
						ARRAY_SIZE(sys_cpld_resources));
	if (IS_ERR(sys_cpld_pdev))
		return PTR_ERR(sys_cpld_pdev);

	ret = platform_driver_register(&sys_cpld_driver);
	if (ret)
		platform_device_unregister(sys_cpld_pdev);
	return ret;
}

void sys_cpld_unregister(void)
{
	// The driver goes first, which removes the attributes and detaches it from the device before
	// the device itself is dropped.
	platform_driver_unregister(&sys_cpld_driver);
	platform_device_unregister(sys_cpld_pdev);
}
