// SPDX-License-Identifier: GPL-2.0
/*
 * Celestica Questone 2A switch-board FPGA: the user-visible tree.
 *
 * Register attributes of the FPGA and of the two port CPLDs behind it, the
 * port LED test mode, one class device per front port with its signals and
 * transceiver EEPROM device, and the "fwupgrade" raw register device.
 */

#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#include <linux/uaccess.h>

#include "fpga.h"

// Exposes a switch board's FPGA to user space through sysfs files, one class device per front port
// and a character device for raw register access. fpga_chardev_create() has to succeed before
// fpga_board_register(), because probe needs the class it creates. Probe then builds the register
// directories, the I2C buses and the ports on top of them, and publishes the result to the ioctl
// last; remove takes this apart starting from the ioctl. The sysfs handlers find their state
// through driver data, and fpga_lock covers the read-modify-write of the port control registers.
#define FPGA_BOARD_NAME		"questone2a"
#define FPGA_CLASS_NAME		"questone2a_fpga"
#define FPGA_CHARDEV_NAME	"fwupgrade"
#define FPGA_EEPROM_ADDR	0x50

// Bit positions in a port's control register, which the read-write port attributes change.
#define FPGA_CTRL_SFP_TXDISABLE	0
#define FPGA_CTRL_QSFP_RESET	4
#define FPGA_CTRL_QSFP_LPMODE	6
// Bit positions in a port's status register, which is only read here.
#define FPGA_STAT_SFP_MODABS	0
#define FPGA_STAT_SFP_RXLOS	1
#define FPGA_STAT_SFP_TXFAULT	2
#define FPGA_STAT_QSFP_MODPRS	4
#define FPGA_STAT_QSFP_INT	5

#define CPLD_REG_VERSION	0x00
#define CPLD_REG_SCRATCH	0x01
#define CPLD_REG_LED_MODE	0x09
#define CPLD_REG_LED_COLOR	0x0a

// Plain command numbers without an encoded size or direction, so the handler has to compare them
// exactly.
#define FPGA_IOCTL_READ		0
#define FPGA_IOCTL_WRITE	1

// Argument of both ioctl commands. Two u32 fields have the same layout for 32-bit and 64-bit
// callers, so the compat path needs no translation of the structure.
struct fpga_reg_data {
	u32 offset;
	u32 value;
};

// Driver data of one port's class device. It is allocated with devm on the platform device, so it
// stays valid until after remove has unregistered the port devices.
struct fpga_port_data {
	struct fpga_data *fpga;
	// Counts from 1, unlike the adapter and port_dev slots, which count from 0.
	int portno;
	int port_type;
};

// Indexed by the CPLD number used throughout this code: 0 for the CPLD1 directory, 1 for CPLD2.
static const u8 fpga_cpld_addr[] = { FPGA_CPLD1_ADDR, FPGA_CPLD2_ADDR };

static struct class *fpga_class;
// Negative means that the character device does not exist; fpga_chardev_destroy() relies on this.
static int fpga_major = -1;
static struct device *fpga_fwupgrade_dev;
// NULL except between the end of a successful probe and the start of remove.
static struct fpga_data *fpga_bound;	/* for the ioctl, under its lock */
static DEFINE_MUTEX(fpga_bound_lock);

/* Whether an access of @width bytes at @offset stays inside the window. */
bool fpga_offset_ok(u32 offset, u32 width)
{
	// Testing the width first keeps the subtraction from going below zero, and subtracting rather
	// than adding avoids a wrap: offset 0xfffffffe plus width 4 would come out as 2 in 32 bits and
	// look valid.
	return width <= fpga_window_len() &&
	       offset <= fpga_window_len() - width;
}

// Works only for the directories created directly under the platform device, whose parent kobject
// is that device. The driver data must be set before those directories appear.
static struct fpga_data *kobj_to_fpga(struct kobject *kobj)
{
	return dev_get_drvdata(kobj_to_dev(kobj->parent));
}

/* FPGA registers */

static ssize_t getreg_show(struct kobject *kobj, struct kobj_attribute *attr,
			   char *buf)
{
	// Pairs with the WRITE_ONCE() in getreg_store(); no lock is taken. The offset is 0 until the
	// first store, because the structure is allocated zeroed.
	u32 offset = READ_ONCE(kobj_to_fpga(kobj)->getreg_offset);

	if (!fpga_offset_ok(offset, 4))
		return -EINVAL;
	return sprintf(buf, "0x%8.8x\n", fpga_read32(offset));
}

static ssize_t getreg_store(struct kobject *kobj, struct kobj_attribute *attr,
			    const char *buf, size_t count)
{
	u32 offset;

	// Base 16 makes a leading 0x optional, so "10" and "0x10" both select offset 0x10.
	if (kstrtou32(buf, 16, &offset))
		return -EINVAL;
	if (!fpga_offset_ok(offset, 4))
		return -EINVAL;
	// Only remembers the offset; the register itself is read when the file is next read.
	WRITE_ONCE(kobj_to_fpga(kobj)->getreg_offset, offset);
	return count;
}

static ssize_t fpga_scratch_show(struct kobject *kobj,
				 struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "0x%8.8x\n", fpga_read32(FPGA_REG_SCRATCH));
}

static ssize_t fpga_scratch_store(struct kobject *kobj,
				  struct kobj_attribute *attr,
				  const char *buf, size_t count)
{
	u32 value;

	if (kstrtou32(buf, 16, &value))
		return -EINVAL;
	fpga_write32(value, FPGA_REG_SCRATCH);
	return count;
}

// Takes "offset value [width]", with the first two in hex and the width in decimal bits. For
// example, "100 ff 8" writes the single byte 0xff at offset 0x100, while "100 ff" writes the
// 32-bit value 0xff there.
static ssize_t fpga_setreg_store(struct kobject *kobj,
				 struct kobj_attribute *attr,
				 const char *buf, size_t count)
{
	struct fpga_data *fpga = kobj_to_fpga(kobj);
	u32 offset, value;
	// Stays in force when sscanf() converts just two fields.
	int width = 32;
	int n;

	n = sscanf(buf, "%x %x %d", &offset, &value, &width);
	if (n < 2 || (width != 8 && width != 32))
		return -EINVAL;
	// The width is in bits and the check wants bytes, so 8 becomes 1 and 32 becomes 4.
	if (!fpga_offset_ok(offset, width / 8))
		return -EINVAL;

	// Keeps this write from landing between the read and the write in fpga_port_store(), which
	// would then put back the old value.
	mutex_lock(&fpga->fpga_lock);
	if (width == 8)
		fpga_write8(value, offset);
	else
		fpga_write32(value, offset);
	mutex_unlock(&fpga->fpga_lock);
	return count;
}

static ssize_t ready_show(struct kobject *kobj, struct kobj_attribute *attr,
			  char *buf)
{
	struct fpga_data *fpga = kobj_to_fpga(kobj);
	u32 val;

	mutex_lock(&fpga->fpga_lock);
	val = fpga_read32(FPGA_REG_READY);
	mutex_unlock(&fpga->fpga_lock);
	return sprintf(buf, "%d\n", !!(val & FPGA_READY));
}

static ssize_t fpga_dump_read(struct file *filp, struct kobject *kobj,
			      struct bin_attribute *attr, char *buf,
			      loff_t off, size_t count)
{
	struct fpga_data *fpga = kobj_to_fpga(kobj);
	size_t i;

	// The offset is compared with the size first, so that the subtraction in the second test
	// cannot go negative. A read of zero bytes exactly at the end passes and returns 0.
	if (off < 0 || off > FPGA_PORT_DUMP_SIZE ||
	    count > FPGA_PORT_DUMP_SIZE - off)
		return -EINVAL;
	if (!fpga_offset_ok(FPGA_PORT_BASE + off, count))
		return -EINVAL;

	// Held over the whole loop, so no port control change made through sysfs or the ioctl can fall
	// in the middle of one read.
	mutex_lock(&fpga->fpga_lock);
	for (i = 0; i < count; i++)
		buf[i] = fpga_read8(FPGA_PORT_BASE + off + i);
	mutex_unlock(&fpga->fpga_lock);
	return count;
}

static struct kobj_attribute fpga_getreg_attr = __ATTR_RW_MODE(getreg, 0600);
static struct kobj_attribute fpga_scratch_attr =
	__ATTR(scratch, 0600, fpga_scratch_show, fpga_scratch_store);
static struct kobj_attribute fpga_setreg_attr =
	__ATTR(setreg, 0200, NULL, fpga_setreg_store);
static struct kobj_attribute fpga_ready_attr = __ATTR_RO(ready);
// The size given here is the file size that sysfs reports, and it matches the limit tested in
// fpga_dump_read().
static struct bin_attribute fpga_dump_attr =
	__BIN_ATTR(dump, 0444, fpga_dump_read, NULL, FPGA_PORT_DUMP_SIZE);

static struct attribute *fpga_attrs[] = {
	&fpga_getreg_attr.attr,
	&fpga_scratch_attr.attr,
	&fpga_setreg_attr.attr,
	&fpga_ready_attr.attr,
	NULL
};

static struct bin_attribute *fpga_bin_attrs[] = {
	&fpga_dump_attr,
	NULL
};

static const struct attribute_group fpga_group = {
	.attrs = fpga_attrs,
	.bin_attrs = fpga_bin_attrs,
};

/* Port CPLDs on the "CPLD" bus */

static int fpga_cpld_xfer(struct fpga_data *fpga, int cpld, char read_write,
			  u8 reg, u8 *value)
{
	struct i2c_adapter *adap;
	union i2c_smbus_data data = { .byte = *value };
	int ret;

	// The array counts from 0 while FPGA_BUS_CPLD is a bus number, so the number of the first bus
	// is subtracted.
	adap = fpga->adapter[FPGA_BUS_CPLD - FPGA_FIRST_BUS];

	// The slot is empty if the adapter could not be added, and also early in probe, when the CPLD
	// directories already exist but the buses do not.
	if (!adap)
		return -ENODEV;
	// Calls the transfer routine directly instead of going through the I2C core. The per-master
	// mutex taken inside it is what serialises this against transfers from I2C clients.
	ret = fpga_i2c_access(adap, fpga_cpld_addr[cpld], 0, read_write, reg,
			      I2C_SMBUS_BYTE_DATA, &data);
	*value = data.byte;
	return ret;
}

// Returns the register value, 0 to 255, or a negative errno, so callers must test the sign before
// using the result as a byte.
static int fpga_cpld_read(struct fpga_data *fpga, int cpld, u8 reg)
{
	u8 value = 0;
	int ret = fpga_cpld_xfer(fpga, cpld, I2C_SMBUS_READ, reg, &value);

	return ret < 0 ? ret : value;
}

static int fpga_cpld_write(struct fpga_data *fpga, int cpld, u8 reg, u8 value)
{
	return fpga_cpld_xfer(fpga, cpld, I2C_SMBUS_WRITE, reg, &value);
}

// Gives 1 for the CPLD2 directory and 0 for any other kobject, so it may only be used from
// handlers in the CPLD directories.
static int kobj_to_cpld(struct fpga_data *fpga, struct kobject *kobj)
{
	return kobj == fpga->cpld_kobj[1];
}

static ssize_t cpld_dump_show(struct kobject *kobj,
			      struct kobj_attribute *attr, char *buf)
{
	struct fpga_data *fpga = kobj_to_fpga(kobj);
	int cpld = kobj_to_cpld(fpga, kobj);
	int ret;

	// Reads the register last chosen through cpld_dump_store(). Each CPLD has its own choice,
	// which starts as register 0.
	ret = fpga_cpld_read(fpga, cpld, READ_ONCE(fpga->cpld_dump_reg[cpld]));
	if (ret < 0)
		return ret;
	return sprintf(buf, "0x%2.2x\n", ret);
}

static ssize_t cpld_dump_store(struct kobject *kobj,
			       struct kobj_attribute *attr,
			       const char *buf, size_t count)
{
	struct fpga_data *fpga = kobj_to_fpga(kobj);
	unsigned long reg;

	if (kstrtoul(buf, 16, &reg))
		return -EINVAL;
	// Only the low byte counts: writing "109" selects register 0x09 instead of failing.
	WRITE_ONCE(fpga->cpld_dump_reg[kobj_to_cpld(fpga, kobj)], reg & 0xff);
	return count;
}

static ssize_t cpld_scratch_show(struct kobject *kobj,
				 struct kobj_attribute *attr, char *buf)
{
	struct fpga_data *fpga = kobj_to_fpga(kobj);
	int ret;

	ret = fpga_cpld_read(fpga, kobj_to_cpld(fpga, kobj), CPLD_REG_SCRATCH);
	if (ret < 0)
		return ret;
	return sprintf(buf, "0x%2.2x\n", ret);
}

static ssize_t cpld_scratch_store(struct kobject *kobj,
				  struct kobj_attribute *attr,
				  const char *buf, size_t count)
{
	struct fpga_data *fpga = kobj_to_fpga(kobj);
	unsigned long value;
	int ret;

	if (kstrtoul(buf, 16, &value))
		return -EINVAL;
	ret = fpga_cpld_write(fpga, kobj_to_cpld(fpga, kobj), CPLD_REG_SCRATCH,
			      value & 0xff);
	return ret < 0 ? ret : count;
}

static ssize_t cpld_setreg_store(struct kobject *kobj,
				 struct kobj_attribute *attr,
				 const char *buf, size_t count)
{
	struct fpga_data *fpga = kobj_to_fpga(kobj);
	unsigned int reg, value;
	char end;
	int ret;

	// The trailing %c is there to catch surplus text. The space before it swallows the newline, so
	// "9 1" followed by a newline converts two fields and is accepted, while "9 1 x" converts
	// three and is rejected.
	if (sscanf(buf, "%x %x %c", &reg, &value, &end) != 2)
		return -EINVAL;
	ret = fpga_cpld_write(fpga, kobj_to_cpld(fpga, kobj), reg & 0xff,
			      value & 0xff);
	// A failed transfer is reported to the writer; on success the whole input counts as consumed.
	return ret < 0 ? ret : count;
}

static struct kobj_attribute cpld_dump_attr =
	__ATTR(dump, 0600, cpld_dump_show, cpld_dump_store);
static struct kobj_attribute cpld_scratch_attr =
	__ATTR(scratch, 0600, cpld_scratch_show, cpld_scratch_store);
static struct kobj_attribute cpld_setreg_attr =
	__ATTR(setreg, 0200, NULL, cpld_setreg_store);

static struct attribute *cpld_attrs[] = {
	&cpld_dump_attr.attr,
	&cpld_scratch_attr.attr,
	&cpld_setreg_attr.attr,
	NULL
};

static const struct attribute_group cpld_group = {
	.attrs = cpld_attrs,
};

/* Port LEDs, driven by both CPLDs */

static const char * const led_mode_words[] = { "normal", "test" };
/* Indexed by the colour register value. */
static const char * const led_color_words[] = { "both", "amber", "green",
						"off" };

// Prints one word per CPLD, CPLD1 first, for example "normal test" when only the second is in test
// mode. If either read fails the whole read fails, so a partial line is not returned.
static ssize_t fpga_led_show(struct device *dev, char *buf, u8 reg)
{
	struct fpga_data *fpga = dev_get_drvdata(dev);
	const char *word[2];
	int cpld, val;

	for (cpld = 0; cpld < 2; cpld++) {
		val = fpga_cpld_read(fpga, cpld, reg);
		if (val < 0)
			return val;
		// Any nonzero mode value reads as "test". A colour value beyond the table, such as 7,
		// reads as "both", which also keeps the index inside the array.
		if (reg == CPLD_REG_LED_MODE)
			word[cpld] = led_mode_words[val != 0];
		else
			word[cpld] = val < ARRAY_SIZE(led_color_words) ?
				     led_color_words[val] : "both";
	}
	return sprintf(buf, "%s %s\n", word[0], word[1]);
}

static ssize_t fpga_led_store(struct device *dev, const char *buf,
			      size_t count, u8 reg,
			      const char * const *words, size_t nwords)
{
	struct fpga_data *fpga = dev_get_drvdata(dev);
	int idx;

	// The position of the word is the value written to the register, so "green" gives 2;
	// reordering a word table would change what reaches the hardware. The match ignores a trailing
	// newline.
	idx = __sysfs_match_string(words, nwords, buf);
	if (idx < 0)
		return -EINVAL;
	/* Like the hardware's own tools: both CPLDs, results not checked. */
	fpga_cpld_write(fpga, 0, reg, idx);
	// Issued whatever became of the first write, so one unreachable CPLD does not stop the other
	// from being updated.
	fpga_cpld_write(fpga, 1, reg, idx);
	return count;
}

static ssize_t port_led_mode_show(struct device *dev,
				  struct device_attribute *attr, char *buf)
{
	return fpga_led_show(dev, buf, CPLD_REG_LED_MODE);
}

static ssize_t port_led_mode_store(struct device *dev,
				   struct device_attribute *attr,
				   const char *buf, size_t count)
{
	return fpga_led_store(dev, buf, count, CPLD_REG_LED_MODE,
			      led_mode_words, ARRAY_SIZE(led_mode_words));
}

static ssize_t port_led_color_show(struct device *dev,
				   struct device_attribute *attr, char *buf)
{
	return fpga_led_show(dev, buf, CPLD_REG_LED_COLOR);
}

static ssize_t port_led_color_store(struct device *dev,
				    struct device_attribute *attr,
				    const char *buf, size_t count)
{
	return fpga_led_store(dev, buf, count, CPLD_REG_LED_COLOR,
			      led_color_words, ARRAY_SIZE(led_color_words));
}

static DEVICE_ATTR_RW(port_led_mode);
static DEVICE_ATTR_RW(port_led_color);

static struct attribute *sff_led_attrs[] = {
	&dev_attr_port_led_mode.attr,
	&dev_attr_port_led_color.attr,
	NULL
};
// Generates sff_led_groups, which probe hands over when it creates the sff device, so the files
// exist as soon as the device does.
ATTRIBUTE_GROUPS(sff_led);

/* Port signals */

struct fpga_port_attribute {
	// Sysfs passes back a pointer to this member, and to_port_attr() steps from it to the
	// enclosing structure. This lets one show and one store routine serve all the signals.
	struct device_attribute dev_attr;
	// True selects the port's control register, false its status register.
	bool ctrl;
	u8 bit;
};

#define to_port_attr(a) container_of(a, struct fpga_port_attribute, dev_attr)

static ssize_t fpga_port_show(struct device *dev,
			      struct device_attribute *attr, char *buf)
{
	struct fpga_port_attribute *pattr = to_port_attr(attr);
	struct fpga_port_data *port = dev_get_drvdata(dev);
	u32 reg = pattr->ctrl ? FPGA_PORT_CTRL(port->portno) :
				FPGA_PORT_STATUS(port->portno);
	u32 val;

	mutex_lock(&port->fpga->fpga_lock);
	val = fpga_read32(reg);
	mutex_unlock(&port->fpga->fpga_lock);
	// Reports the raw register bit as 0 or 1, with no inversion for signals that may be active
	// low.
	return sprintf(buf, "%d\n", (val >> pattr->bit) & 1);
}

// Changes one bit and leaves the port's other control bits alone. With bit 6 and a register value
// of 0x01, writing 1 stores 0x41 and writing 0 then brings back 0x01. Only attributes built with
// FPGA_PORT_ATTR_RW get here, so the register is the control one.
static ssize_t fpga_port_store(struct device *dev,
			       struct device_attribute *attr,
			       const char *buf, size_t count)
{
	struct fpga_port_attribute *pattr = to_port_attr(attr);
	struct fpga_port_data *port = dev_get_drvdata(dev);
	u32 reg = FPGA_PORT_CTRL(port->portno);
	long on;
	u32 val;
	int ret;

	// Base 0 accepts decimal, octal and 0x notation; any nonzero number, even a negative one,
	// means on.
	ret = kstrtol(buf, 0, &on);
	if (ret)
		return ret;

	// Must span both the read and the write, or two stores to different bits of the same port
	// could each undo the other.
	mutex_lock(&port->fpga->fpga_lock);
	val = fpga_read32(reg);
	if (on)
		val |= BIT(pattr->bit);
	else
		val &= ~BIT(pattr->bit);
	fpga_write32(val, reg);
	mutex_unlock(&port->fpga->fpga_lock);
	return count;
}

// Leaves ctrl unset and therefore false, which directs fpga_port_show() to the status register.
#define FPGA_PORT_ATTR_RO(_name, _bit)					\
	struct fpga_port_attribute port_attr_##_name = {		\
		.dev_attr = __ATTR(_name, 0444, fpga_port_show, NULL),	\
		.bit = _bit,						\
	}
#define FPGA_PORT_ATTR_RW(_name, _bit)					\
	struct fpga_port_attribute port_attr_##_name = {		\
		.dev_attr = __ATTR(_name, 0644, fpga_port_show,		\
				   fpga_port_store),			\
		.ctrl = true,						\
		.bit = _bit,						\
	}

static FPGA_PORT_ATTR_RO(qsfp_modirq, FPGA_STAT_QSFP_INT);
static FPGA_PORT_ATTR_RO(qsfp_modprs, FPGA_STAT_QSFP_MODPRS);
static FPGA_PORT_ATTR_RO(sfp_txfault, FPGA_STAT_SFP_TXFAULT);
static FPGA_PORT_ATTR_RO(sfp_rxlos, FPGA_STAT_SFP_RXLOS);
static FPGA_PORT_ATTR_RO(sfp_modabs, FPGA_STAT_SFP_MODABS);
static FPGA_PORT_ATTR_RW(qsfp_lpmode, FPGA_CTRL_QSFP_LPMODE);
static FPGA_PORT_ATTR_RW(qsfp_reset, FPGA_CTRL_QSFP_RESET);
static FPGA_PORT_ATTR_RW(sfp_txdisable, FPGA_CTRL_SFP_TXDISABLE);

// Every port device gets this whole set, whatever its transceiver type, so the name prefix tells
// which files apply to a given port.
static struct attribute *sff_port_attrs[] = {
	&port_attr_qsfp_modirq.dev_attr.attr,
	&port_attr_qsfp_modprs.dev_attr.attr,
	&port_attr_sfp_txfault.dev_attr.attr,
	&port_attr_sfp_rxlos.dev_attr.attr,
	&port_attr_sfp_modabs.dev_attr.attr,
	&port_attr_qsfp_lpmode.dev_attr.attr,
	&port_attr_qsfp_reset.dev_attr.attr,
	&port_attr_sfp_txdisable.dev_attr.attr,
	NULL
};
ATTRIBUTE_GROUPS(sff_port);

/* "fwupgrade": raw 32-bit register access */

static long fpgafw_unlocked_ioctl(struct file *file, unsigned int cmd,
				  unsigned long arg)
{
	void __user *uarg = (void __user *)arg;
	struct fpga_reg_data reg;
	long ret = 0;

	// Unknown commands are turned away before user memory is touched; the branch further down can
	// then treat anything but a read as a write.
	if (cmd != FPGA_IOCTL_READ && cmd != FPGA_IOCTL_WRITE)
		return -EINVAL;
	if (copy_from_user(&reg, uarg, sizeof(reg)))
		return -EFAULT;
	// The offset comes straight from user space, so it is checked against the window before any
	// access. A multiple of 4 is not required.
	if (!fpga_offset_ok(reg.offset, sizeof(reg.value)))
		return -EINVAL;

	// Held for the whole access, so remove cannot get past clearing fpga_bound while its lock is
	// in use here. The order is fpga_bound_lock first, then fpga_lock. With no board bound the
	// register access still takes place, under the outer lock alone.
	mutex_lock(&fpga_bound_lock);
	if (fpga_bound)
		mutex_lock(&fpga_bound->fpga_lock);
	if (cmd == FPGA_IOCTL_READ) {
		reg.value = fpga_read32(reg.offset);
		// Copies the whole structure back; the offset in it is unchanged.
		if (copy_to_user(uarg, &reg, sizeof(reg)))
			ret = -EFAULT;
	} else {
		fpga_write32(reg.value, reg.offset);
	}
	if (fpga_bound)
		mutex_unlock(&fpga_bound->fpga_lock);
	mutex_unlock(&fpga_bound_lock);
	return ret;
}

static const struct file_operations fpgafw_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = fpgafw_unlocked_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
};

// Registers the major number, the class and the device node in that order. Each failure undoes the
// earlier steps, so the caller has nothing to clean up after an error.
int fpga_chardev_create(void)
{
	int major;

	// Asking for major 0 makes the kernel choose a free one and return it.
	major = register_chrdev(0, FPGA_CHARDEV_NAME, &fpgafw_fops);
	if (major < 0) {
		pr_alert("Failed to register a major number\n");
		return major;
	}
	pr_info("Device registered correctly with major number %d\n", major);

	fpga_class = class_create(FPGA_CLASS_NAME);
	if (IS_ERR(fpga_class)) {
		pr_alert("Failed to register device class\n");
		unregister_chrdev(major, FPGA_CHARDEV_NAME);
		// Probe tests the class pointer against NULL, so an error pointer left here would pass
		// that test.
		fpga_class = NULL;
		return -ENODEV;
	}
	pr_info("Device class registered correctly\n");

	fpga_fwupgrade_dev = device_create(fpga_class, NULL, MKDEV(major, 0),
					   NULL, FPGA_CHARDEV_NAME);
	if (IS_ERR(fpga_fwupgrade_dev)) {
		class_destroy(fpga_class);
		fpga_class = NULL;
		pr_alert("Failed to create the FW upgrade device node\n");
		unregister_chrdev(major, FPGA_CHARDEV_NAME);
		fpga_fwupgrade_dev = NULL;
		return -ENODEV;
	}
	pr_info("FPGA fw upgrade device node created correctly\n");
	// Set last, so that fpga_chardev_destroy() does nothing unless every step above succeeded.
	fpga_major = major;
	return 0;
}

// Must come after fpga_board_unregister(), because the sff and port devices belong to the class
// destroyed here. A second call returns at once, since the major is reset to -1.
void fpga_chardev_destroy(void)
{
	if (fpga_major < 0)
		return;
	device_destroy(fpga_class, MKDEV(fpga_major, 0));
	class_destroy(fpga_class);
	fpga_class = NULL;
	unregister_chrdev(fpga_major, FPGA_CHARDEV_NAME);
	fpga_major = -1;
	pr_info("Goodbye!\n");
}

/* Platform device "questone2a" */

static struct kobject *fpga_kobj_create(struct device *dev, const char *name,
					const struct attribute_group *group)
{
	struct kobject *kobj;

	kobj = kobject_create_and_add(name, &dev->kobj);
	if (!kobj)
		return ERR_PTR(-ENOMEM);
	if (sysfs_create_group(kobj, group)) {
		dev_err(dev, "Cannot create %s sysfs attributes\n", name);
		// Dropping the only reference also removes the directory from sysfs and frees the kobject.
		kobject_put(kobj);
		// Any failure to create the group is reported as -ENOMEM, whatever the real code was.
		return ERR_PTR(-ENOMEM);
	}
	return kobj;
}

// Accepts NULL and error pointers, so it can be called for a directory that was never created.
static void fpga_kobj_destroy(struct kobject *kobj,
			      const struct attribute_group *group)
{
	if (IS_ERR_OR_NULL(kobj))
		return;
	sysfs_remove_group(kobj, group);
	kobject_put(kobj);
}

// Works from the users down to what they use: links and EEPROM clients first, then the adapters
// the clients sit on, then the port devices. Clearing each slot keeps stale pointers out of the
// structure.
static void fpga_ports_destroy(struct fpga_data *fpga)
{
	int i;

	for (i = 0; i < FPGA_NUM_PORTS; i++) {
		// The link exists only where both ends were created, and it has to go while the port's
		// directory is still there.
		if (fpga->port_dev[i] && fpga->eeprom[i])
			sysfs_remove_link(&fpga->port_dev[i]->kobj, "i2c");
		// Accepts NULL, so ports without an EEPROM client need no test.
		i2c_unregister_device(fpga->eeprom[i]);
		fpga->eeprom[i] = NULL;
	}
	fpga_i2c_delete_adapters(fpga);
	for (i = 0; i < FPGA_NUM_PORTS; i++) {
		if (fpga->port_dev[i])
			device_unregister(fpga->port_dev[i]);
		fpga->port_dev[i] = NULL;
	}
}

// Works on a best-effort basis: a port that cannot be set up is logged or skipped and the others
// carry on, so probe does not fail because of one port. The slots of whatever is missing stay
// NULL, and fpga_ports_destroy() tests for that.
static void fpga_ports_create(struct fpga_data *fpga)
{
	struct device *dev = fpga->dev;
	struct i2c_board_info info = { .addr = FPGA_EEPROM_ADDR };
	const struct fpga_i2c_bus_dev *row;
	struct fpga_port_data *port;
	struct i2c_client *client;
	struct device *port_dev;
	int i;

	for (i = 0; i < FPGA_NUM_PORTS; i++) {
		// The same index picks the bus table row, the adapter and the port, so the table must list
		// the transceiver cages first and in port order.
		row = &fpga_i2c_bus_dev[i];
		if (!fpga->adapter[i])
			continue;
		port = devm_kzalloc(dev, sizeof(*port), GFP_KERNEL);
		if (!port) {
			dev_alert(dev, "Cannot alloc sff device data @port%d",
				  i);
			continue;
		}
		port->fpga = fpga;
		// Index 0 becomes port 1, and index 48, the first QSFP row, becomes port 49.
		port->portno = i + 1;
		port->port_type = row->port_type;

		// Device number 0:0 means no node in /dev. The port structure becomes the driver data that
		// the signal attributes read.
		port_dev = device_create_with_groups(fpga_class, fpga->sff_dev,
						 MKDEV(0, 0), port,
						 sff_port_groups, "%s",
						 row->name);
		if (IS_ERR(port_dev)) {
			dev_alert(dev, "Cannot create sff device @port%d", i);
			continue;
		}
		fpga->port_dev[i] = port_dev;

		// The type string decides which kind of device the EEPROM driver binds as: "optoe1" for
		// QSFP cages, "optoe2" for the rest.
		strscpy(info.type, row->port_type == PORT_TYPE_QSFP ?
			"optoe1" : "optoe2", sizeof(info.type));
		client = i2c_new_client_device(fpga->adapter[i], &info);
		// The port device stays without an EEPROM; its signal files do not depend on the client.
		if (IS_ERR(client))
			continue;
		fpga->eeprom[i] = client;
		if (sysfs_create_link(&port_dev->kobj, &client->dev.kobj,
				      "i2c"))
			dev_warn(dev, "failed to create sysfs link\n");
	}
}

static int questone2a_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct fpga_data *fpga;
	int i, ret;

	// Without the class, none of the devices created below would have a home.
	if (!fpga_class)
		return -ENODEV;
	/* Every fixed register must lie inside the mapped window. */
	if (!fpga_offset_ok(0, FPGA_PORT_BASE + FPGA_PORT_DUMP_SIZE)) {
		dev_err(dev, "FPGA register window too small\n");
		return -ENODEV;
	}

	fpga = devm_kzalloc(dev, sizeof(*fpga), GFP_KERNEL);
	if (!fpga)
		return -ENOMEM;
	fpga->dev = dev;
	// The locks and the driver data have to be ready before the first directory is created,
	// because its files can be opened at once and their handlers use both.
	mutex_init(&fpga->fpga_lock);
	for (i = 0; i < FPGA_NUM_MASTERS; i++)
		mutex_init(&fpga->fpga_i2c_master_locks[i]);
	platform_set_drvdata(pdev, fpga);

	if (!platform_get_resource(pdev, IORESOURCE_MEM, 0)) {
		dev_err(dev, "Specified Resource Not Available...\n");
		return -ENODEV;
	}

	fpga->fpga_kobj = fpga_kobj_create(dev, "FPGA", &fpga_group);
	if (IS_ERR(fpga->fpga_kobj))
		return PTR_ERR(fpga->fpga_kobj);
	fpga->cpld_kobj[0] = fpga_kobj_create(dev, "CPLD1", &cpld_group);
	if (IS_ERR(fpga->cpld_kobj[0])) {
		ret = PTR_ERR(fpga->cpld_kobj[0]);
		goto err_fpga_kobj;
	}
	fpga->cpld_kobj[1] = fpga_kobj_create(dev, "CPLD2", &cpld_group);
	if (IS_ERR(fpga->cpld_kobj[1])) {
		ret = PTR_ERR(fpga->cpld_kobj[1]);
		goto err_cpld1_kobj;
	}

	// Comes before the ports because it is their parent device. Its driver data is the board
	// structure, which the LED attributes expect.
	fpga->sff_dev = device_create_with_groups(fpga_class, NULL,
						  MKDEV(0, 0), fpga,
						  sff_led_groups, "sff_device");
	if (IS_ERR(fpga->sff_dev)) {
		dev_err(dev, "Failed to create sff device\n");
		ret = PTR_ERR(fpga->sff_dev);
		goto err_cpld2_kobj;
	}
	ret = sysfs_create_link(&dev->kobj, &fpga->sff_dev->kobj, "SFF");
	if (ret)
		goto err_sff;

	// The adapters must exist before the ports, since a port without an adapter is skipped.
	// Neither call reports failure.
	fpga_i2c_create_adapters(fpga);
	fpga_ports_create(fpga);
	dev_info(dev, "Virtual I2C buses created\n");

	dev_info(dev, "CPLD1 VERSON: %2.2x\n",
		 fpga_cpld_read(fpga, 0, CPLD_REG_VERSION) & 0xff);
	dev_info(dev, "CPLD2 VERSON: %2.2x\n",
		 fpga_cpld_read(fpga, 1, CPLD_REG_VERSION) & 0xff);

	fpga_i2c_reset_muxes(fpga);

	// Done last, so the ioctl sees a board only once it is completely set up.
	mutex_lock(&fpga_bound_lock);
	fpga_bound = fpga;
	mutex_unlock(&fpga_bound_lock);
	return 0;

// The labels fall through and undo the steps in reverse order, each jump entering at the last step
// that succeeded. The board structure itself is released by devm.
err_sff:
	device_unregister(fpga->sff_dev);
err_cpld2_kobj:
	fpga_kobj_destroy(fpga->cpld_kobj[1], &cpld_group);
err_cpld1_kobj:
	fpga_kobj_destroy(fpga->cpld_kobj[0], &cpld_group);
err_fpga_kobj:
	fpga_kobj_destroy(fpga->fpga_kobj, &fpga_group);
	return ret;
}

static void questone2a_remove(struct platform_device *pdev)
{
	struct fpga_data *fpga = platform_get_drvdata(pdev);

	// Waits for an ioctl in progress and hides the board from later ones, before anything is torn
	// down.
	mutex_lock(&fpga_bound_lock);
	fpga_bound = NULL;
	mutex_unlock(&fpga_bound_lock);

	// The port devices are children of the sff device, so they go first.
	fpga_ports_destroy(fpga);
	sysfs_remove_link(&pdev->dev.kobj, "SFF");
	device_unregister(fpga->sff_dev);
	fpga_kobj_destroy(fpga->cpld_kobj[1], &cpld_group);
	fpga_kobj_destroy(fpga->cpld_kobj[0], &cpld_group);
	fpga_kobj_destroy(fpga->fpga_kobj, &fpga_group);
}

static struct platform_driver questone2a_driver = {
	.probe = questone2a_probe,
	.remove = questone2a_remove,
	.driver = {
		.name = FPGA_BOARD_NAME,
	},
};

/* Marks the device as this board's; nothing maps it. */
static const struct resource questone2a_resources[] = {
	DEFINE_RES_MEM(0x10000000, 0x1001),
};

static struct platform_device *questone2a_pdev;

int fpga_board_register(void)
{
	int ret;

	// The id of -1 gives the device its bare name without a number, which is what the driver is
	// matched by.
	questone2a_pdev = platform_device_register_simple(FPGA_BOARD_NAME, -1,
					questone2a_resources,
					ARRAY_SIZE(questone2a_resources));
	if (IS_ERR(questone2a_pdev))
		return PTR_ERR(questone2a_pdev);
	// The device already exists, so probe normally runs inside this call. A probe failure is not
	// passed on: the return value only tells whether the driver was registered.
	ret = platform_driver_register(&questone2a_driver);
	if (ret)
		platform_device_unregister(questone2a_pdev);
	return ret;
}

void fpga_board_unregister(void)
{
	// Unregistering the driver runs questone2a_remove() while the platform device still exists.
	platform_driver_unregister(&questone2a_driver);
	platform_device_unregister(questone2a_pdev);
}
