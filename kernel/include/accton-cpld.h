/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * What the board CPLD drivers of the Accton switches share: transfers
 * retried against a busy CPLD, one sysfs attribute per transceiver signal
 * and port built from the board's register rows, the version and raw
 * register-write attributes, and the register access that the board's PSU
 * and LED drivers reach by CPLD address.
 *
 * Each board's CPLD module includes this once and describes itself with a
 * struct accton_cpld_desc.
 */
#ifndef ACCTON_CPLD_H
#define ACCTON_CPLD_H

#include <linux/bits.h>
#include <linux/device.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/sysfs.h>

#include "accton-i2c.h"
#include "accton-version.h"

#define ACCTON_CPLD_RETRIES		10
#define ACCTON_CPLD_RETRY_DELAY_MS	60

enum accton_port_signal {
	ACCTON_SIG_PRESENT,
	ACCTON_SIG_TX_DISABLE,
	ACCTON_SIG_RX_LOS,
	ACCTON_SIG_TX_FAULT,
	ACCTON_SIG_LPMODE,
	ACCTON_SIG_RESET,
};

/* Ports first..last of a row are bits shift.. of one register. */
struct accton_port_row {
	u8 cpld;	/* the device id's driver data */
	u8 signal;	/* enum accton_port_signal */
	u8 first;
	u8 last;
	u8 reg;
	u8 shift;
};

/* Probed CPLDs of one module, newest first. */
struct accton_cpld_list {
	struct list_head clients;
	/* guards clients and every transfer through them */
	struct mutex lock;
};

#define DEFINE_ACCTON_CPLD_LIST(name)					\
	struct accton_cpld_list name = {				\
		.clients = LIST_HEAD_INIT(name.clients),		\
		.lock = __MUTEX_INITIALIZER(name.lock),			\
	}

struct accton_cpld;

struct accton_cpld_desc {
	struct accton_cpld_list *list;
	/* of the module's device record, struct accton_cpld first */
	size_t size;
	const struct accton_port_row *rows;
	size_t n_rows;
	/* all-port bitmaps, shown by the CPLDs that carry port rows */
	ssize_t (*present_all)(struct accton_cpld *cpld, char *buf);
	ssize_t (*rx_los_all)(struct accton_cpld *cpld, char *buf);
	/* NULL-terminated, added to every CPLD's group */
	struct attribute *const *extra_attrs;
};

struct accton_cpld {
	struct i2c_client *client;
	const struct accton_cpld_desc *desc;
	struct list_head node;		/* in desc->list */
	u32 index;
	struct mutex update_lock;	/* serialises attribute transfers */
	struct attribute_group group;
};

struct accton_port_attr {
	struct device_attribute dev_attr;
	const struct accton_port_row *row;
	u8 bit;
};

#define to_accton_port_attr(a) \
	container_of(a, struct accton_port_attr, dev_attr)

struct accton_signal_desc {
	const char *fmt;
	bool active_low;	/* the bit is 0 when the signal is on */
	bool writable;
};

static inline const struct accton_signal_desc *
accton_signal(enum accton_port_signal signal)
{
	static const struct accton_signal_desc signals[] = {
		[ACCTON_SIG_PRESENT] = { "module_present_%u", true, false },
		[ACCTON_SIG_TX_DISABLE] = { "module_tx_disable_%u", false, true },
		[ACCTON_SIG_RX_LOS] = { "module_rx_los_%u", false, false },
		[ACCTON_SIG_TX_FAULT] = { "module_tx_fault_%u", false, false },
		[ACCTON_SIG_LPMODE] = { "module_lpmode_%u", false, true },
		[ACCTON_SIG_RESET] = { "module_reset_%u", true, true },
	};

	return &signals[signal];
}

static inline int accton_cpld_read(const struct i2c_client *client, u8 reg)
{
	return accton_read_byte_retried(client, reg, ACCTON_CPLD_RETRIES,
					ACCTON_CPLD_RETRY_DELAY_MS);
}

static inline int accton_cpld_write(const struct i2c_client *client, u8 reg,
				    u8 value)
{
	return accton_write_byte_retried(client, reg, value,
					 ACCTON_CPLD_RETRIES,
					 ACCTON_CPLD_RETRY_DELAY_MS);
}

/* Reads registers in order under update_lock; stops at the first failure. */
static inline int accton_cpld_read_regs(struct accton_cpld *cpld,
					const u8 *regs, size_t count,
					u8 *values)
{
	int ret = 0;
	size_t i;

	mutex_lock(&cpld->update_lock);
	for (i = 0; i < count; i++) {
		ret = accton_cpld_read(cpld->client, regs[i]);
		if (ret < 0)
			break;
		values[i] = ret;
		ret = 0;
	}
	mutex_unlock(&cpld->update_lock);
	return ret;
}

/*
 * An all-port bitmap of one byte per register, as "%.2x" bytes separated by
 * blanks: inverted for an active-low signal, and the last byte masked to
 * the ports that it has.
 */
static inline ssize_t accton_cpld_show_bitmap(struct accton_cpld *cpld,
					      const u8 *regs, size_t count,
					      bool invert, u8 last_mask,
					      char *buf)
{
	u8 v[8];
	ssize_t len = 0;
	size_t i;
	int ret;

	if (WARN_ON(!count || count > ARRAY_SIZE(v)))
		return -EINVAL;
	ret = accton_cpld_read_regs(cpld, regs, count, v);
	if (ret)
		return ret;

	for (i = 0; i < count; i++) {
		u8 byte = invert ? ~v[i] : v[i];

		if (i == count - 1)
			byte &= last_mask;
		len += sysfs_emit_at(buf, len, "%s%.2x", i ? " " : "", byte);
	}
	return len + sysfs_emit_at(buf, len, "\n");
}

static inline ssize_t accton_cpld_show_status(struct device *dev,
					      struct device_attribute *da,
					      char *buf)
{
	struct accton_cpld *cpld = dev_get_drvdata(dev);
	struct accton_port_attr *pa = to_accton_port_attr(da);
	bool active_low = accton_signal(pa->row->signal)->active_low;
	int ret;

	mutex_lock(&cpld->update_lock);
	ret = accton_cpld_read(cpld->client, pa->row->reg);
	mutex_unlock(&cpld->update_lock);
	if (ret < 0)
		return ret;

	return sysfs_emit(buf, "%d\n", !!(ret & BIT(pa->bit)) != active_low);
}

static inline ssize_t accton_cpld_set_control(struct device *dev,
					      struct device_attribute *da,
					      const char *buf, size_t count)
{
	struct accton_cpld *cpld = dev_get_drvdata(dev);
	struct accton_port_attr *pa = to_accton_port_attr(da);
	bool active_low = accton_signal(pa->row->signal)->active_low;
	long long value;
	int ret;
	u8 reg;

	ret = kstrtoll(buf, 10, &value);
	if (ret)
		return ret;

	mutex_lock(&cpld->update_lock);
	ret = accton_cpld_read(cpld->client, pa->row->reg);
	if (ret >= 0) {
		reg = ret;
		if ((value != 0) != active_low)
			reg |= BIT(pa->bit);
		else
			reg &= ~BIT(pa->bit);
		ret = accton_cpld_write(cpld->client, pa->row->reg, reg);
	}
	mutex_unlock(&cpld->update_lock);

	return ret < 0 ? ret : count;
}

static inline ssize_t access_store(struct device *dev,
				   struct device_attribute *da,
				   const char *buf, size_t count)
{
	struct accton_cpld *cpld = dev_get_drvdata(dev);
	unsigned int reg, value;
	int ret;

	/* At most four digits each, so that no value wraps into range. */
	if (sscanf(buf, "0x%4x 0x%4x", &reg, &value) != 2)
		return -EINVAL;
	if (reg > 0xff || value > 0xff)
		return -EINVAL;

	mutex_lock(&cpld->update_lock);
	ret = accton_cpld_write(cpld->client, reg, value);
	mutex_unlock(&cpld->update_lock);

	return ret < 0 ? ret : count;
}

static inline ssize_t module_present_all_show(struct device *dev,
					      struct device_attribute *da,
					      char *buf)
{
	struct accton_cpld *cpld = dev_get_drvdata(dev);

	return cpld->desc->present_all(cpld, buf);
}

static inline ssize_t module_rx_los_all_show(struct device *dev,
					     struct device_attribute *da,
					     char *buf)
{
	struct accton_cpld *cpld = dev_get_drvdata(dev);

	return cpld->desc->rx_los_all(cpld, buf);
}

static DEVICE_ATTR_RO(version);
static DEVICE_ATTR_WO(access);
static DEVICE_ATTR_RO(module_present_all);
static DEVICE_ATTR_RO(module_rx_los_all);

static inline int accton_cpld_add_attrs(struct accton_cpld *cpld)
{
	const struct accton_cpld_desc *desc = cpld->desc;
	struct device *dev = &cpld->client->dev;
	size_t ports = 0, extra = 0, n = 0, i;
	struct attribute **attrs;
	struct accton_port_attr *pa;
	unsigned int p;

	for (i = 0; i < desc->n_rows; i++)
		if (desc->rows[i].cpld == cpld->index)
			ports += desc->rows[i].last - desc->rows[i].first + 1;
	while (desc->extra_attrs && desc->extra_attrs[extra])
		extra++;

	/* version, access, two bitmaps, ports, extras and the terminator */
	attrs = devm_kcalloc(dev, 4 + ports + extra + 1, sizeof(*attrs),
			     GFP_KERNEL);
	pa = devm_kcalloc(dev, ports, sizeof(*pa), GFP_KERNEL);
	if (!attrs || (ports && !pa))
		return -ENOMEM;

	attrs[n++] = &dev_attr_version.attr;
	attrs[n++] = &dev_attr_access.attr;
	if (ports) {
		attrs[n++] = &dev_attr_module_present_all.attr;
		attrs[n++] = &dev_attr_module_rx_los_all.attr;
	}

	for (i = 0; i < desc->n_rows; i++) {
		const struct accton_port_row *row = &desc->rows[i];
		const struct accton_signal_desc *sig;

		if (row->cpld != cpld->index)
			continue;
		sig = accton_signal(row->signal);
		for (p = row->first; p <= row->last; p++, pa++) {
			sysfs_attr_init(&pa->dev_attr.attr);
			pa->dev_attr.attr.name = devm_kasprintf(dev, GFP_KERNEL,
								sig->fmt, p);
			if (!pa->dev_attr.attr.name)
				return -ENOMEM;
			pa->dev_attr.attr.mode = sig->writable ? 0644 : 0444;
			pa->dev_attr.show = accton_cpld_show_status;
			if (sig->writable)
				pa->dev_attr.store = accton_cpld_set_control;
			pa->row = row;
			pa->bit = row->shift + p - row->first;
			attrs[n++] = &pa->dev_attr.attr;
		}
	}
	for (i = 0; i < extra; i++)
		attrs[n++] = desc->extra_attrs[i];

	cpld->group.attrs = attrs;
	return sysfs_create_group(&dev->kobj, &cpld->group);
}

static inline int accton_cpld_probe(struct i2c_client *client,
				    const struct accton_cpld_desc *desc)
{
	const struct i2c_device_id *id = i2c_client_get_device_id(client);
	struct accton_cpld *cpld;
	int ret;

	if (!i2c_check_functionality(client->adapter,
				     I2C_FUNC_SMBUS_BYTE_DATA))
		return -ENODEV;

	cpld = devm_kzalloc(&client->dev, desc->size, GFP_KERNEL);
	if (!cpld)
		return -ENOMEM;

	cpld->client = client;
	cpld->desc = desc;
	cpld->index = id ? id->driver_data : 0;
	mutex_init(&cpld->update_lock);
	i2c_set_clientdata(client, cpld);

	ret = accton_cpld_add_attrs(cpld);
	if (ret)
		return ret;

	mutex_lock(&desc->list->lock);
	list_add(&cpld->node, &desc->list->clients);
	mutex_unlock(&desc->list->lock);
	return 0;
}

static inline void accton_cpld_remove(struct i2c_client *client)
{
	struct accton_cpld *cpld = i2c_get_clientdata(client);
	struct accton_cpld_list *list = cpld->desc->list;

	mutex_lock(&list->lock);
	list_del(&cpld->node);
	mutex_unlock(&list->lock);
	sysfs_remove_group(&client->dev.kobj, &cpld->group);
}

static inline struct accton_cpld *
accton_cpld_find(struct accton_cpld_list *list, unsigned short cpld_addr)
{
	struct accton_cpld *cpld;

	lockdep_assert_held(&list->lock);
	list_for_each_entry(cpld, &list->clients, node)
		if (cpld->client->addr == cpld_addr)
			return cpld;
	return NULL;
}

static inline int accton_cpld_read_by_addr(struct accton_cpld_list *list,
					   unsigned short cpld_addr, u8 reg)
{
	struct accton_cpld *cpld;
	int ret = -1;

	mutex_lock(&list->lock);
	cpld = accton_cpld_find(list, cpld_addr);
	if (cpld)
		ret = accton_cpld_read(cpld->client, reg);
	mutex_unlock(&list->lock);
	return ret;
}

static inline int accton_cpld_write_by_addr(struct accton_cpld_list *list,
					    unsigned short cpld_addr, u8 reg,
					    u8 value)
{
	struct accton_cpld *cpld;
	int ret = -EIO;

	mutex_lock(&list->lock);
	cpld = accton_cpld_find(list, cpld_addr);
	if (cpld)
		ret = accton_cpld_write(cpld->client, reg, value);
	mutex_unlock(&list->lock);
	return ret;
}

/*
 * <prefix>_cpld_read() and <prefix>_cpld_write(): register access by CPLD
 * address for the board's other drivers, declared in the board's header.
 */
#define ACCTON_CPLD_EXPORTS(prefix, list)				\
int prefix##_cpld_read(unsigned short cpld_addr, u8 reg)		\
{									\
	return accton_cpld_read_by_addr((list), cpld_addr, reg);	\
}									\
EXPORT_SYMBOL(prefix##_cpld_read);					\
									\
int prefix##_cpld_write(unsigned short cpld_addr, u8 reg, u8 value)	\
{									\
	return accton_cpld_write_by_addr((list), cpld_addr, reg, value); \
}									\
EXPORT_SYMBOL(prefix##_cpld_write)

#endif
