// SPDX-License-Identifier: GPL-2.0
/*
 * Message library of a PoE PSE controller.
 *
 * The controller speaks fixed 12-byte requests and replies: opcode,
 * sequence number, nine data bytes and a checksum.  The board driver
 * supplies the transport; this library runs the start-up sequence and
 * offers status, measurements and per-port enabling in debugfs.
 */

#include <linux/debugfs.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/overflow.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/unaligned.h>

#include "psemcu.h"

// Requests are built from an 0xff-filled buffer, numbered and checksummed in one send routine,
// passed to the board's txrx operation, and the reply is accepted only if its own checksum
// matches. psemcu_init must run first: it learns the port count, allocates the port records,
// configures ports in groups of four, switches the power on and only then creates the debugfs
// files. From then on those files are the users of the controller here, and the mutex in the
// controller record keeps their exchanges and the shared sequence counter apart. psemcu_remove
// takes the files away before it shuts the ports down.
#define PSEMCU_OP_PORT_ENABLE	0x00
#define PSEMCU_OP_GLOBAL_07	0x07
#define PSEMCU_OP_RESET		0x09
#define PSEMCU_OP_PORT_10	0x10
#define PSEMCU_OP_PORT_13	0x13
#define PSEMCU_OP_PORT_15	0x15
#define PSEMCU_OP_PORT_17	0x17
#define PSEMCU_OP_POWER_LIMIT	0x18
#define PSEMCU_OP_PORT_1C	0x1c
#define PSEMCU_OP_SYS_STATUS	0x20
#define PSEMCU_OP_PORT_STATUS	0x21
#define PSEMCU_OP_PORT_MEASURE	0x30

#define PSEMCU_DATA_OFF		2
#define PSEMCU_DATA_LEN		9
#define PSEMCU_CSUM_OFF		11
#define PSEMCU_SEQ_WRAP		0xfe
#define PSEMCU_PORTS_PER_CMD	4

// Sum modulo 256 of the eleven bytes before the checksum. With opcode 0x20, sequence 0 and nine
// data bytes of 0xff the total is 0x917, so the result is 0x17.
static u8 psemcu_csum(const u8 *msg)
{
	u8 sum = 0;
	int i;

	for (i = 0; i < PSEMCU_CSUM_OFF; i++)
		sum += msg[i];
	return sum;
}

// Bytes a caller does not set stay 0xff, which the port commands rely on to mark unused pairs. The
// sequence number and checksum are filled in later by psemcu_send.
static void psemcu_msg_init(u8 *msg, u8 opcode)
{
	memset(msg, 0xff, PSEMCU_MSG_LEN);
	msg[0] = opcode;
}

// Performs one exchange and writes the sequence number and checksum into the caller's req. A
// negative seq takes the next number from the shared counter, so callers that can run concurrently
// must hold mcu->mutex; psemcu_init calls it unlocked because the debugfs files do not exist yet.
// reply may be NULL, and it is written only on a fully checked exchange.
int psemcu_send(struct psemcu_mcu *mcu, u8 *req, u8 *reply, int seq)
{
	u8 buf[PSEMCU_MSG_LEN];
	u8 csum;
	int ret;

	if (seq >= 0) {
		req[1] = seq;
	} else {
		// Automatic numbers run from 1 to 0xfd and then start again at 1, so 0 is used only when a
		// caller asks for it, as the first query in psemcu_init does.
		req[1] = mcu->seq++;
		if (mcu->seq == PSEMCU_SEQ_WRAP)
			mcu->seq = 1;
	}
	req[PSEMCU_CSUM_OFF] = psemcu_csum(req);
	dev_dbg(mcu->dev, "sending message: OP=%02x CNT=%02x DATA=%*ph\n",
		req[0], req[1], PSEMCU_DATA_LEN, req + PSEMCU_DATA_OFF);

	ret = mcu->ops->txrx(mcu, req, buf);
	if (ret) {
		// A reset that times out waiting for its answer counts as success. This path returns 0
		// without touching reply, so a caller must not read a reply after a reset.
		if (ret == -ETIMEDOUT && req[0] == PSEMCU_OP_RESET) {
			dev_dbg(mcu->dev, "timeout while waiting for reset\n");
			return 0;
		}
		dev_err(mcu->dev, "failed to send message: %i\n", ret);
		return ret;
	}

	csum = psemcu_csum(buf);
	dev_dbg(mcu->dev,
		"received message: OP=%02x CNT=%02x DATA=%*ph [csum=%02x %s]\n",
		buf[0], buf[1], PSEMCU_DATA_LEN, buf + PSEMCU_DATA_OFF,
		buf[PSEMCU_CSUM_OFF],
		csum == buf[PSEMCU_CSUM_OFF] ? "OK" : "NG");
	if (csum != buf[PSEMCU_CSUM_OFF])
		return -EIO;
	if (reply)
		memcpy(reply, buf, PSEMCU_MSG_LEN);
	return 0;
}
EXPORT_SYMBOL_GPL(psemcu_send);

// The mutex is held across the whole exchange, not just the counter update. A caller that already
// holds it must use psemcu_send instead, or it deadlocks.
static int psemcu_send_locked(struct psemcu_mcu *mcu, u8 *req, u8 *reply)
{
	int ret;

	mutex_lock(&mcu->mutex);
	ret = psemcu_send(mcu, req, reply, -1);
	mutex_unlock(&mcu->mutex);
	return ret;
}

/* Up to four (port, value) pairs; a port of 0xff leaves its pair unused. */
static int psemcu_multi_port_cmd(struct psemcu_mcu *mcu, u8 opcode, u8 value,
				 const u8 *ports)
{
	u8 req[PSEMCU_MSG_LEN];
	int i;

	psemcu_msg_init(req, opcode);
	for (i = 0; i < PSEMCU_PORTS_PER_CMD; i++) {
		if (ports[i] == 0xff)
			continue;
		// Pair i occupies message bytes 2 + 2i and 3 + 2i, so four pairs end at byte 9 and byte 10
		// keeps its 0xff.
		req[PSEMCU_DATA_OFF + 2 * i] = ports[i];
		req[PSEMCU_DATA_OFF + 2 * i + 1] = value;
	}
	return psemcu_send_locked(mcu, req, NULL);
}

// Applies one value to four consecutive ports: first = 4 addresses ports 4, 5, 6 and 7 in a single
// message.
static int psemcu_group_cmd(struct psemcu_mcu *mcu, int first, u8 opcode,
			    u8 value)
{
	u8 ports[PSEMCU_PORTS_PER_CMD];
	int i;

	for (i = 0; i < PSEMCU_PORTS_PER_CMD; i++)
		ports[i] = first + i;
	return psemcu_multi_port_cmd(mcu, opcode, value, ports);
}

// Sent in this order to each group of ports during start-up. The leading disable agrees with the
// zeroed enabled flags of the freshly allocated port records.
static const struct {
	u8 opcode;
	u8 value;
} psemcu_port_setup[] = {
	{ PSEMCU_OP_PORT_ENABLE, 0 },
	{ PSEMCU_OP_PORT_10, 2 },
	{ PSEMCU_OP_PORT_13, 2 },
	{ PSEMCU_OP_PORT_1C, 2 },
	{ PSEMCU_OP_PORT_17, 4 },
	{ PSEMCU_OP_PORT_15, 1 },
};

/*
 * A status or measurement file asks the controller once per open file and
 * read from its start, so that a reader's follow-up reads (up to the end of
 * the text) send nothing.
 */
struct psemcu_reading {
	void *target;		/* the controller or the port */
	// Room for either format: a status line takes 27 characters, made of nine hex pairs, eight
	// spaces and the newline.
	char text[64];
	int len;
};

static int psemcu_reading_open(struct inode *inode, struct file *file)
{
	struct psemcu_reading *r = kzalloc(sizeof(*r), GFP_KERNEL);

	if (!r)
		return -ENOMEM;
	r->target = inode->i_private;
	file->private_data = r;
	// Without seeking, the position moves only as text is read, so a fresh value needs a new open.
	return nonseekable_open(inode, file);
}

static int psemcu_reading_release(struct inode *inode, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

// A negative port asks for the status of the controller itself, otherwise the port number goes
// into the first data byte. The nine data bytes are shown as raw hex.
static int psemcu_format_status(struct psemcu_mcu *mcu, int port,
				struct psemcu_reading *r)
{
	u8 req[PSEMCU_MSG_LEN], reply[PSEMCU_MSG_LEN];
	int ret;

	psemcu_msg_init(req, port < 0 ? PSEMCU_OP_SYS_STATUS :
					PSEMCU_OP_PORT_STATUS);
	if (port >= 0)
		req[PSEMCU_DATA_OFF] = port;
	ret = psemcu_send_locked(mcu, req, reply);
	if (ret)
		return ret;
	r->len = scnprintf(r->text, sizeof(r->text), "%*ph\n",
			   PSEMCU_DATA_LEN, reply + PSEMCU_DATA_OFF);
	return 0;
}

static int psemcu_format_measurement(struct psemcu_port *port,
				     struct psemcu_reading *r)
{
	u8 req[PSEMCU_MSG_LEN], reply[PSEMCU_MSG_LEN];
	unsigned int volt, curr, power;
	int ret, temp;

	psemcu_msg_init(req, PSEMCU_OP_PORT_MEASURE);
	req[PSEMCU_DATA_OFF] = port->index;
	ret = psemcu_send_locked(port->mcu, req, reply);
	if (ret)
		return ret;

	/* Hundredths of a volt, milliamperes, hundredths of a degree C, dW */
	volt = (get_unaligned_be16(&reply[3]) * 6445 + 500) / 1000;
	curr = get_unaligned_be16(&reply[5]);
	// The raw temperature falls as the heat rises: 200 gives 27500 - 25000 = 2500, shown as
	// 25.00C.
	temp = 27500 - 125 * get_unaligned_be16(&reply[7]);
	power = get_unaligned_be16(&reply[9]);
	r->len = scnprintf(r->text, sizeof(r->text),
			   "%i.%02iV\n%i.%03iA\n%i.%02iC\n%i.%01iW\n",
			   volt / 100, volt % 100, curr / 1000, curr % 1000,
			   temp / 100, temp - 100 * (temp / 100),
			   power / 10, power % 10);
	return 0;
}

static ssize_t psemcu_reading_read(struct file *file, char __user *ubuf,
				   size_t count, loff_t *ppos,
				   int (*format)(struct psemcu_reading *r))
{
	struct psemcu_reading *r = file->private_data;
	int ret;

	// Only a read at position 0 queries the controller; later reads continue through the stored
	// text. If the query fails the position stays at 0, so the next read on the same file tries
	// again.
	if (*ppos == 0) {
		ret = format(r);
		if (ret)
			return ret;
	}
	return simple_read_from_buffer(ubuf, count, ppos, r->text, r->len);
}

static int psemcu_status_format(struct psemcu_reading *r)
{
	return psemcu_format_status(r->target, -1, r);
}

static int psemcu_port_status_format(struct psemcu_reading *r)
{
	struct psemcu_port *port = r->target;

	return psemcu_format_status(port->mcu, port->index, r);
}

static int psemcu_port_measure_format(struct psemcu_reading *r)
{
	return psemcu_format_measurement(r->target, r);
}

static ssize_t psemcu_status_read(struct file *file, char __user *ubuf,
				  size_t count, loff_t *ppos)
{
	return psemcu_reading_read(file, ubuf, count, ppos,
				   psemcu_status_format);
}

static ssize_t psemcu_port_status_read(struct file *file, char __user *ubuf,
				       size_t count, loff_t *ppos)
{
	return psemcu_reading_read(file, ubuf, count, ppos,
				   psemcu_port_status_format);
}

static ssize_t psemcu_port_measure_read(struct file *file, char __user *ubuf,
					size_t count, loff_t *ppos)
{
	return psemcu_reading_read(file, ubuf, count, ppos,
				   psemcu_port_measure_format);
}

static ssize_t psemcu_port_enable_read(struct file *file, char __user *ubuf,
				       size_t count, loff_t *ppos)
{
	struct psemcu_port *port = file->private_data;
	char text[4];
	int len;

	// Shows the remembered state without asking the controller or taking the mutex, hence the
	// READ_ONCE paired with the WRITE_ONCE in the write handler.
	len = scnprintf(text, sizeof(text), "%d\n", READ_ONCE(port->enabled));
	return simple_read_from_buffer(ubuf, count, ppos, text, len);
}

static ssize_t psemcu_port_enable_write(struct file *file,
					const char __user *ubuf, size_t count,
					loff_t *ppos)
{
	struct psemcu_port *port = file->private_data;
	struct psemcu_mcu *mcu = port->mcu;
	u8 req[PSEMCU_MSG_LEN];
	char text[32];
	// One byte is kept back for the terminator, since kstrtouint needs a terminated string and
	// user data has none.
	size_t len = min(count, sizeof(text) - 1);
	unsigned int val;

	if (copy_from_user(text, ubuf, len))
		return -EFAULT;
	text[len] = '\0';
	/* A number too big for the parser is as far from 0 or 1 as a word. */
	if (kstrtouint(text, 0, &val) || val > 1)
		return -EINVAL;

	mutex_lock(&mcu->mutex);
	// Comparing, sending and recording happen under one hold of the mutex, so two writers cannot
	// interleave and leave the flag at odds with the last command. Writing the current state sends
	// nothing, and the flag changes only after a successful exchange.
	if (val != port->enabled) {
		psemcu_msg_init(req, PSEMCU_OP_PORT_ENABLE);
		req[PSEMCU_DATA_OFF] = port->index;
		req[PSEMCU_DATA_OFF + 1] = val;
		if (!psemcu_send(mcu, req, NULL, -1))
			WRITE_ONCE(port->enabled, val);
	}
	mutex_unlock(&mcu->mutex);
	return count;
}

static const struct file_operations psemcu_status_fops = {
	.owner = THIS_MODULE,
	.open = psemcu_reading_open,
	.release = psemcu_reading_release,
	.read = psemcu_status_read,
};

static const struct file_operations psemcu_port_status_fops = {
	.owner = THIS_MODULE,
	.open = psemcu_reading_open,
	.release = psemcu_reading_release,
	.read = psemcu_port_status_read,
};

static const struct file_operations psemcu_port_measure_fops = {
	.owner = THIS_MODULE,
	.open = psemcu_reading_open,
	.release = psemcu_reading_release,
	.read = psemcu_port_measure_read,
};

static const struct file_operations psemcu_port_enable_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.read = psemcu_port_enable_read,
	.write = psemcu_port_enable_write,
	.llseek = default_llseek,
};

// The files carry pointers to mcu and its port records, so both must outlive the directory.
static void psemcu_debugfs_init(struct psemcu_mcu *mcu)
{
	struct dentry *dir;
	char name[16];
	int i;

	mcu->debugfs = debugfs_create_dir(dev_name(mcu->dev), NULL);
	debugfs_create_file("status", 0400, mcu->debugfs, mcu,
			    &psemcu_status_fops);
	for (i = 0; i < mcu->nports; i++) {
		snprintf(name, sizeof(name), "port%d", i);
		dir = debugfs_create_dir(name, mcu->debugfs);
		if (IS_ERR(dir))
			break;
		debugfs_create_file("enable", 0600, dir, &mcu->ports[i],
				    &psemcu_port_enable_fops);
		debugfs_create_file("status", 0400, dir, &mcu->ports[i],
				    &psemcu_port_status_fops);
		debugfs_create_file("measurement", 0400, dir, &mcu->ports[i],
				    &psemcu_port_measure_fops);
	}
}

int psemcu_init(struct psemcu_mcu *mcu, struct device *dev,
		const struct psemcu_ops *ops)
{
	u8 req[PSEMCU_MSG_LEN], reply[PSEMCU_MSG_LEN];
	int i, j, ret;

	mcu->dev = dev;
	mcu->ops = ops;
	mcu->seq = 1;
	mutex_init(&mcu->mutex);

	if (ops->init) {
		ret = ops->init(mcu);
		if (ret)
			return ret;
	}

	psemcu_msg_init(req, PSEMCU_OP_SYS_STATUS);
	ret = psemcu_send(mcu, req, reply, 0);
	if (ret)
		return ret;
	// The second data byte of the status reply is the port count, which sizes the port array and
	// bounds the loops over ports.
	mcu->nports = reply[3];
	dev_info(dev, "Found %i port PoE PSE\n", mcu->nports);

	mcu->ports = devm_kcalloc(dev, mcu->nports, sizeof(*mcu->ports),
				  GFP_KERNEL);
	if (!mcu->ports && mcu->nports)
		return -ENOMEM;
	for (i = 0; i < mcu->nports; i++) {
		mcu->ports[i].mcu = mcu;
		mcu->ports[i].index = i;
	}

	if (mcu->setup_value > 0) {
		static const u8 mult[] = { 10, 10, 20 };

		for (i = 0; i < ARRAY_SIZE(mult); i++) {
			psemcu_msg_init(req, PSEMCU_OP_POWER_LIMIT);
			req[2] = i;
			// A setup_value of 30 sends 300, 300 and 600 for indexes 0, 1 and 2. The field has 16
			// bits, so with the factor 20 the value must not exceed 3276.
			put_unaligned_be16(mcu->setup_value * mult[i], &req[3]);
			req[5] = 0x00;
			req[6] = 0xc8;
			ret = psemcu_send(mcu, req, NULL, -1);
			if (ret)
				return ret;
		}
	}

	psemcu_msg_init(req, PSEMCU_OP_GLOBAL_07);
	req[2] = 2;
	ret = psemcu_send(mcu, req, NULL, -1);
	if (ret)
		return ret;

	// Six messages go out per group, so 48 ports take 12 groups and 72 messages. They use the
	// locking sender, so the mutex must not be held here.
	for (i = 0; i < mcu->nports; i += PSEMCU_PORTS_PER_CMD) {
		for (j = 0; j < ARRAY_SIZE(psemcu_port_setup); j++) {
			ret = psemcu_group_cmd(mcu, i,
					       psemcu_port_setup[j].opcode,
					       psemcu_port_setup[j].value);
			if (ret)
				return ret;
		}
	}

	if (ops->set_power) {
		ret = ops->set_power(mcu, 1);
		if (ret) {
			// Undoes the power switch and disables the ports again. The debugfs directory has not
			// been created at this point, so mcu->debugfs must have been NULL when the caller
			// passed mcu in.
			psemcu_remove(mcu);
			return ret;
		}
	}

	psemcu_debugfs_init(mcu);
	return 0;
}
EXPORT_SYMBOL_GPL(psemcu_init);

void psemcu_remove(struct psemcu_mcu *mcu)
{
	int i;

	// Goes first because debugfs waits for running file operations and admits no new ones, so no
	// reader or writer can send a command during the shutdown below.
	debugfs_remove_recursive(mcu->debugfs);
	mcu->debugfs = NULL;
	if (mcu->ops->set_power)
		mcu->ops->set_power(mcu, 0);
	for (i = 0; i < mcu->nports; i += PSEMCU_PORTS_PER_CMD)
		psemcu_group_cmd(mcu, i, PSEMCU_OP_PORT_ENABLE, 0);
}
EXPORT_SYMBOL_GPL(psemcu_remove);

MODULE_DESCRIPTION("PoE PSE controller message library");
MODULE_LICENSE("GPL");
