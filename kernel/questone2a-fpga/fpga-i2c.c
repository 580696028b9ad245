// SPDX-License-Identifier: GPL-2.0
/*
 * Celestica Questone 2A switch-board FPGA: I2C masters and virtual buses.
 *
 * Ten byte-oriented masters, driven by register polling, serve 66 numbered
 * buses (2-67): one per transceiver cage or board device, each bound to a
 * master and, for the cages and fans, to a channel of a multiplexer that
 * takes a one-hot channel byte.
 */

#include <linux/delay.h>
#include <linux/i2c.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/slab.h>

#include "fpga.h"

// Implements SMBus transfers on the FPGA's I2C masters and registers one numbered adapter for each
// row of a fixed bus table. A transfer enters at fpga_i2c_access(), which locks the master, opens
// the right multiplexer channel if needed and passes the request to smbus_access(). That routine
// sends the address and command, then moves the data through the write or receive helpers, each
// byte being confirmed by polling in i2c_wait_ack(). The last channel chosen on each master is
// remembered so that repeated access to one bus costs no extra multiplexer writes.
#define I2C_MASTER_BASE(m)	(0x100 * (m))
#define I2C_REG_CLK_DIV		0x00
#define I2C_REG_CTRL		0x04
#define I2C_REG_STATUS		0x08
#define I2C_REG_DATA		0x0c
#define I2C_REG_PORT_ID		0x10

#define I2C_CLK_DIV		7

#define I2C_STAT_RXACK		BIT(0)	/* no acknowledge received */
#define I2C_STAT_DONE		BIT(1)
#define I2C_STAT_ARB_LOST	BIT(4)
#define I2C_STAT_BUSY		BIT(7)

// The start and restart values leave I2C_CTRL_ENABLE clear, and smbus_access() adds it with a
// second write; the receive and idle values already contain it.
#define I2C_CTRL_START		0x70
#define I2C_CTRL_RESTART	0x74
#define I2C_CTRL_RECEIVE	0xe0
#define I2C_CTRL_IDLE		0x80
#define I2C_CTRL_ENABLE		BIT(7)
#define I2C_CTRL_STOP_BIT	BIT(5)
#define I2C_CTRL_NACK		BIT(3)

// Limit for a single wait, and so for one byte, not for a whole transfer.
#define I2C_WAIT_MS		12

// Must agree with the sizes accepted by smbus_access(). Plain I2C messages are not offered, as the
// algorithm has only an SMBus entry point.
#define FPGA_I2C_FUNC		(I2C_FUNC_SMBUS_QUICK |			\
				 I2C_FUNC_SMBUS_BYTE |			\
				 I2C_FUNC_SMBUS_BYTE_DATA |		\
				 I2C_FUNC_SMBUS_WORD_DATA |		\
				 I2C_FUNC_SMBUS_BLOCK_DATA |		\
				 I2C_FUNC_SMBUS_I2C_BLOCK)

// Eight cages share one multiplexer, and the addresses count up from 0x72: cage 8 is channel 7 of
// 0x72, cage 9 is channel 0 of 0x73 and cage 48 is channel 7 of 0x77.
#define SFP_ROW(n)	{ 10, 0x72 + ((n) - 1) / 8, ((n) - 1) % 8, 0,	\
			  PORT_TYPE_SFP, "SFP" #n }
// The channel is given explicitly because it does not follow the cage number: cages 1 to 4 use
// channels 4 to 7, and cages 5 to 8 use 0 to 3.
#define QSFP_ROW(n, ch)	{ 2, 0x74, ch, 0, PORT_TYPE_QSFP, "QSFP" #n }

// The position of a row fixes its bus number, so inserting or moving rows renumbers buses. The
// cages come first because the port code uses the same index, and rows that share a multiplexer
// stay adjacent so that fpga_i2c_reset_muxes() writes to each one once.
const struct fpga_i2c_bus_dev fpga_i2c_bus_dev[FPGA_NUM_BUSES] = {
	SFP_ROW(1), SFP_ROW(2), SFP_ROW(3), SFP_ROW(4),
	SFP_ROW(5), SFP_ROW(6), SFP_ROW(7), SFP_ROW(8),
	SFP_ROW(9), SFP_ROW(10), SFP_ROW(11), SFP_ROW(12),
	SFP_ROW(13), SFP_ROW(14), SFP_ROW(15), SFP_ROW(16),
	SFP_ROW(17), SFP_ROW(18), SFP_ROW(19), SFP_ROW(20),
	SFP_ROW(21), SFP_ROW(22), SFP_ROW(23), SFP_ROW(24),
	SFP_ROW(25), SFP_ROW(26), SFP_ROW(27), SFP_ROW(28),
	SFP_ROW(29), SFP_ROW(30), SFP_ROW(31), SFP_ROW(32),
	SFP_ROW(33), SFP_ROW(34), SFP_ROW(35), SFP_ROW(36),
	SFP_ROW(37), SFP_ROW(38), SFP_ROW(39), SFP_ROW(40),
	SFP_ROW(41), SFP_ROW(42), SFP_ROW(43), SFP_ROW(44),
	SFP_ROW(45), SFP_ROW(46), SFP_ROW(47), SFP_ROW(48),
	QSFP_ROW(1, 4), QSFP_ROW(2, 5), QSFP_ROW(3, 6), QSFP_ROW(4, 7),
	QSFP_ROW(5, 0), QSFP_ROW(6, 1), QSFP_ROW(7, 2), QSFP_ROW(8, 3),
	{ 3, FPGA_MUX_NONE, 0, 0, PORT_TYPE_OTHER, "CPLD" },
	{ 5, FPGA_MUX_NONE, 0, 0, PORT_TYPE_OTHER, "POWER" },
	{ 4, FPGA_MUX_NONE, 0, 0, PORT_TYPE_OTHER, "CPLD_B" },
	{ 6, FPGA_MUX_NONE, 0, 0, PORT_TYPE_OTHER, "PSU" },
	{ 7, 0x77, 0, 0, PORT_TYPE_OTHER, "FAN5" },
	{ 7, 0x77, 1, 0, PORT_TYPE_OTHER, "FAN4" },
	{ 7, 0x77, 3, 0, PORT_TYPE_OTHER, "FAN2" },
	{ 7, 0x77, 4, 0, PORT_TYPE_OTHER, "FAN1" },
	{ 8, FPGA_MUX_NONE, 0, 0, PORT_TYPE_OTHER, "UCD90120" },
	{ 9, FPGA_MUX_NONE, 0, 0, PORT_TYPE_OTHER, "LM75" },
};

// Private data of one adapter, copied from its table row. It is freed only after the adapter has
// been deleted.
struct i2c_dev_data {
	struct fpga_data *fpga;
	int portid;
	u8 master;
	u8 mux_addr;
	u8 channel;
	char name[20];
};

/*
 * Last multiplexer and channel selected on each master, address in the
 * high byte.  Address 0 means that no channel is known to be open.
 */
static u16 fpga_i2c_lasted_access_port[FPGA_NUM_MASTERS];

// Masters count from 1 and their register blocks are 0x100 apart, so the status register of master
// 3 is at 0x308.
static u8 i2c_rd(u8 master, u32 reg)
{
	return fpga_read8(I2C_MASTER_BASE(master) + reg);
}

static void i2c_wr(u8 master, u32 reg, u8 value)
{
	fpga_write8(value, I2C_MASTER_BASE(master) + reg);
}

// Waits until the current byte is finished, then turns the status into 0 or an errno. Sending
// passes expect_ack as true and needs the done bit. Receiving passes false, which also lets the
// busy bit end the wait and ignores a missing acknowledge, since it is then the master that
// acknowledges.
static int i2c_wait_ack(u8 master, bool expect_ack)
{
	unsigned long deadline = jiffies + msecs_to_jiffies(I2C_WAIT_MS);
	u8 status;

	for (;;) {
		status = i2c_rd(master, I2C_REG_STATUS);
		if (time_after(jiffies, deadline)) {
			i2c_rd(master, I2C_REG_STATUS);
			i2c_wr(master, I2C_REG_STATUS, 0);
			return -ETIMEDOUT;
		}
		if ((status & I2C_STAT_DONE) ||
		    (!expect_ack && (status & I2C_STAT_BUSY)))
			break;
		cpu_relax();
	}

	status = i2c_rd(master, I2C_REG_STATUS);
	// Cleared after every byte, otherwise a done bit left over from this one would end the next
	// wait too early.
	i2c_wr(master, I2C_REG_STATUS, 0);
	if (!(status & I2C_STAT_BUSY))
		return -EIO;
	if (status & I2C_STAT_ARB_LOST)
		return -EAGAIN;
	if ((status & I2C_STAT_RXACK) && expect_ack) {
		i2c_wr(master, I2C_REG_CTRL, I2C_CTRL_IDLE);
		return -ENXIO;
	}
	return 0;
}

static int i2c_send(u8 master, u8 byte)
{
	i2c_wr(master, I2C_REG_DATA, byte);
	return i2c_wait_ack(master, true);
}

// Reads and rewrites the control register, so the caller must be the only user of this master.
static void i2c_ctrl_set(u8 master, u8 bits)
{
	i2c_wr(master, I2C_REG_CTRL, i2c_rd(master, I2C_REG_CTRL) | bits);
}

static void i2c_ctrl_clear(u8 master, u8 bits)
{
	i2c_wr(master, I2C_REG_CTRL, i2c_rd(master, I2C_REG_CTRL) & ~bits);
}

// Quick and byte writes match no case and return 0, because the address or command byte already
// carried everything. That is why data may be NULL for them.
static int smbus_write_phase(u8 master, int size, union i2c_smbus_data *data)
{
	int ret = 0;
	int i, len;

	switch (size) {
	case I2C_SMBUS_BYTE_DATA:
		ret = i2c_send(master, data->byte);
		break;
	case I2C_SMBUS_WORD_DATA:
		// Low byte first: 0x1234 goes out as 0x34, 0x12.
		ret = i2c_send(master, data->word & 0xff);
		if (!ret)
			ret = i2c_send(master, data->word >> 8);
		break;
	case I2C_SMBUS_BLOCK_DATA:
		len = data->block[0];
		// An SMBus block puts its length on the wire ahead of the data; the I2C block below sends
		// the data alone.
		ret = i2c_send(master, len);
		for (i = 1; !ret && i <= len; i++)
			ret = i2c_send(master, data->block[i]);
		break;
	case I2C_SMBUS_I2C_BLOCK_DATA:
		len = data->block[0];
		for (i = 1; !ret && i <= len; i++)
			ret = i2c_send(master, data->block[i]);
		break;
	}
	return ret;
}

static int smbus_receive(u8 master, int size, union i2c_smbus_data *data)
{
	// The largest use is a count byte plus I2C_SMBUS_BLOCK_MAX data bytes.
	u8 buf[I2C_SMBUS_BLOCK_MAX + 2];
	int i, n, ret;
	u8 byte;

	switch (size) {
	case I2C_SMBUS_WORD_DATA:
		n = 2;
		break;
	case I2C_SMBUS_BLOCK_DATA:
		// With 3 here, neither of the end-of-transfer tests below can match before the count has
		// been read at i = 0.
		n = 3;	/* until the count arrives */
		break;
	case I2C_SMBUS_I2C_BLOCK_DATA:
		n = data->block[0];
		break;
	default:
		n = 1;
		break;
	}

	i2c_wr(master, I2C_REG_CTRL, I2C_CTRL_RECEIVE);
	// The pass with i = -1 throws away what the data register holds. For a word, n is 2: the NACK
	// bit is set at i = 0, ahead of reading the first byte, and the stop bit is cleared at i = 1,
	// ahead of reading the last.
	for (i = -1; i < n; i++) {
		ret = i2c_wait_ack(master, false);
		if (ret)
			return ret;
		if (i == n - 2)
			i2c_ctrl_set(master, I2C_CTRL_NACK);
		if (i == -1) {
			i2c_rd(master, I2C_REG_DATA);
			continue;
		}
		if (i == n - 1)
			i2c_ctrl_clear(master, I2C_CTRL_STOP_BIT);
		byte = i2c_rd(master, I2C_REG_DATA);
		buf[i] = byte;
		if (size == I2C_SMBUS_BLOCK_DATA && i == 0) {
			/* Never more than the caller's block can hold. */
			if (byte > I2C_SMBUS_BLOCK_MAX) {
				i2c_wr(master, I2C_REG_CTRL, I2C_CTRL_IDLE);
				return -EPROTO;
			}
			// The count byte is stored too, so a count of 4 gives n = 5: NACK is set at i = 3 and
			// the last byte is read at i = 4.
			n = byte + 1;
		}
	}

	switch (size) {
	case I2C_SMBUS_WORD_DATA:
		data->word = buf[0] | (buf[1] << 8);
		break;
	case I2C_SMBUS_BLOCK_DATA:
		// The buffer starts with the count, which lands in block[0] as the SMBus layout requires.
		memcpy(data->block, buf, n);
		break;
	case I2C_SMBUS_I2C_BLOCK_DATA:
		// Here block[0] already holds the length the caller asked for, so the data goes in behind
		// it.
		memcpy(data->block + 1, buf, n);
		break;
	default:
		data->byte = buf[0];
		break;
	}
	return 0;
}

// Runs one complete transaction on the adapter's master. It takes no lock and does not touch the
// multiplexer; fpga_i2c_access() does both beforehand.
static int smbus_access(struct i2c_adapter *adapter, u16 addr,
			char read_write, u8 command, int size,
			union i2c_smbus_data *data)
{
	struct i2c_dev_data *dev_data = i2c_get_adapdata(adapter);
	u8 master = dev_data->master;
	bool rd = read_write == I2C_SMBUS_READ;
	int ret;

	switch (size) {
	case I2C_SMBUS_QUICK:
	case I2C_SMBUS_BYTE:
	case I2C_SMBUS_BYTE_DATA:
	case I2C_SMBUS_WORD_DATA:
		break;
	case I2C_SMBUS_BLOCK_DATA:
	case I2C_SMBUS_I2C_BLOCK_DATA:
		// For an I2C block the caller's count sets the length in both directions, so 0 would leave
		// nothing to transfer. The upper limit keeps the loops inside the block array.
		if (data->block[0] > I2C_SMBUS_BLOCK_MAX ||
		    (size == I2C_SMBUS_I2C_BLOCK_DATA && !data->block[0]))
			return -EINVAL;
		break;
	default:
		dev_info(&adapter->dev, "Unsupported transaction %d\n", size);
		return -EOPNOTSUPP;
	}
	if (master < 1 || master > FPGA_NUM_MASTERS)
		return -ENXIO;

	i2c_wr(master, I2C_REG_PORT_ID, dev_data->portid & 0xff);
	// Clears leftovers of an earlier transfer, which could otherwise satisfy the first wait.
	i2c_wr(master, I2C_REG_STATUS, 0);
	i2c_wr(master, I2C_REG_CTRL, I2C_CTRL_START);
	i2c_ctrl_set(master, I2C_CTRL_ENABLE);

	// These two reads have no command byte, so the address goes out with the read bit at once.
	// Other reads begin as a write to deliver the command: for address 0x50 the first byte is
	// 0xa0, and 0xa1 follows after the restart.
	if (rd && (size == I2C_SMBUS_QUICK || size == I2C_SMBUS_BYTE)) {
		ret = i2c_send(master, (addr << 1) | 1);
	} else {
		ret = i2c_send(master, addr << 1);
		if (!ret && size != I2C_SMBUS_QUICK)
			ret = i2c_send(master, command);
	}
	if (ret)
		goto fail;

	if (!rd) {
		ret = smbus_write_phase(master, size, data);
		if (ret)
			goto fail;
	} else if (size != I2C_SMBUS_QUICK) {
		if (size != I2C_SMBUS_BYTE) {
			i2c_ctrl_clear(master, I2C_CTRL_ENABLE);
			i2c_wr(master, I2C_REG_CTRL, I2C_CTRL_RESTART);
			i2c_ctrl_set(master, I2C_CTRL_ENABLE);
			ret = i2c_send(master, (addr << 1) | 1);
			if (ret)
				goto fail;
		}
		ret = smbus_receive(master, size, data);
		if (ret)
			goto fail;
	}

	i2c_ctrl_clear(master, I2C_CTRL_STOP_BIT);
	i2c_wr(master, I2C_REG_CTRL, I2C_CTRL_IDLE);
	return 0;

fail:
	i2c_wr(master, I2C_REG_CTRL, I2C_CTRL_IDLE);
	return ret;
}

// A byte write carries its value in the command position, so the channel mask is passed as the
// command and no data is needed. A value of 0 closes all channels.
static int fpga_mux_write(struct i2c_adapter *adapter, u8 mux_addr, u8 value)
{
	return smbus_access(adapter, mux_addr, I2C_SMBUS_WRITE, value,
			    I2C_SMBUS_BYTE, NULL);
}

int fpga_i2c_access(struct i2c_adapter *adapter, u16 addr,
		    unsigned short flags, char read_write, u8 command,
		    int size, union i2c_smbus_data *data)
{
	struct i2c_dev_data *dev_data = i2c_get_adapdata(adapter);
	struct fpga_data *fpga = dev_data->fpga;
	u8 master = dev_data->master;
	u16 *last, want;
	int ret;

	if (master < 1 || master > FPGA_NUM_MASTERS)
		return -ENXIO;
	// Masters count from 1 and the array from 0, hence the range check above. The entry is used
	// only once the master's lock is held.
	last = &fpga_i2c_lasted_access_port[master - 1];

	// Covers the channel selection and the transfer together; otherwise another bus on the same
	// master could switch channels in between.
	mutex_lock(&fpga->fpga_i2c_master_locks[master - 1]);
	if (dev_data->mux_addr != FPGA_MUX_NONE) {
		// After cage 8 (0x7207), an access to cage 9 wants 0x7300: 0 is written to 0x72, then 0x01
		// to 0x73. Cage 10 (0x7301) next needs only 0x02 written to 0x73, and a repeat needs
		// nothing. The old multiplexer is closed because devices behind both, such as EEPROMs at
		// one address, would answer together.
		want = (dev_data->mux_addr << 8) | dev_data->channel;
		if ((*last >> 8) != dev_data->mux_addr) {
			/* Close the other multiplexer; 0 is no device. */
			if (*last >> 8)
				fpga_mux_write(adapter, *last >> 8, 0);
			fpga_mux_write(adapter, dev_data->mux_addr,
				       BIT(dev_data->channel));
		} else if ((*last & 0xff) != dev_data->channel) {
			fpga_mux_write(adapter, dev_data->mux_addr,
				       BIT(dev_data->channel));
		}
		*last = want;
	}
	ret = smbus_access(adapter, addr, read_write, command, size, data);
	mutex_unlock(&fpga->fpga_i2c_master_locks[master - 1]);
	return ret;
}

static u32 fpga_i2c_func(struct i2c_adapter *adapter)
{
	return FPGA_I2C_FUNC;
}

static const struct i2c_algorithm fpga_i2c_algo = {
	.smbus_xfer = fpga_i2c_access,
	.functionality = fpga_i2c_func,
};

// A bus that cannot be created is logged and its slot left NULL, which the other users of the
// array test for; the remaining buses are still created.
void fpga_i2c_create_adapters(struct fpga_data *fpga)
{
	const struct fpga_i2c_bus_dev *row;
	struct i2c_dev_data *dev_data;
	struct i2c_adapter *adap;
	int i;

	for (i = 0; i < FPGA_NUM_BUSES; i++) {
		row = &fpga_i2c_bus_dev[i];
		adap = kzalloc(sizeof(*adap), GFP_KERNEL);
		if (!adap) {
			dev_alert(fpga->dev, "Cannot alloc i2c adapter for %s",
				  row->name);
			continue;
		}
		dev_data = kzalloc(sizeof(*dev_data), GFP_KERNEL);
		if (!dev_data) {
			dev_alert(fpga->dev, "Cannot alloc i2c data for %s",
				  row->name);
			kfree(adap);
			continue;
		}
		dev_data->fpga = fpga;
		dev_data->portid = i;
		dev_data->master = row->master;
		dev_data->mux_addr = row->mux_addr;
		dev_data->channel = row->channel;
		strscpy(dev_data->name, row->name, sizeof(dev_data->name));

		adap->owner = THIS_MODULE;
		adap->class = I2C_CLASS_HWMON;
		adap->algo = &fpga_i2c_algo;
		adap->dev.parent = fpga->dev;
		adap->nr = i + FPGA_FIRST_BUS;
		snprintf(adap->name, sizeof(adap->name),
			 "SMBus I2C Adapter PortID: %s", dev_data->name);
		i2c_set_adapdata(adap, dev_data);
		// Set before the adapter is registered, as transfers may start during registration. Buses
		// on the same master simply write the same value again.
		i2c_wr(row->master, I2C_REG_CLK_DIV, I2C_CLK_DIV);

		// Everything a transfer needs must be filled in by now, because clients can be probed from
		// inside this call.
		if (i2c_add_numbered_adapter(adap)) {
			dev_alert(fpga->dev, "Cannot add i2c adapter %s",
				  dev_data->name);
			kfree(dev_data);
			kfree(adap);
			continue;
		}
		fpga->adapter[i] = adap;
	}
}

void fpga_i2c_delete_adapters(struct fpga_data *fpga)
{
	struct i2c_dev_data *dev_data;
	int i;

	for (i = 0; i < FPGA_NUM_BUSES; i++) {
		if (!fpga->adapter[i])
			continue;
		// Fetched before the adapter is deleted, because i2c_del_adapter() wipes the embedded
		// device that holds this pointer.
		dev_data = i2c_get_adapdata(fpga->adapter[i]);
		i2c_del_adapter(fpga->adapter[i]);
		kfree(dev_data);
		kfree(fpga->adapter[i]);
		fpga->adapter[i] = NULL;
	}
}

/*
 * Close every multiplexer once.  The remembered selections are forgotten
 * with them: after this no channel is open on any master.
 */
void fpga_i2c_reset_muxes(struct fpga_data *fpga)
{
	const struct fpga_i2c_bus_dev *row;
	u16 key, last_key = 0;
	int i;

	for (i = 0; i < FPGA_NUM_BUSES; i++) {
		row = &fpga_i2c_bus_dev[i];
		if (!fpga->adapter[i] || row->mux_addr == FPGA_MUX_NONE)
			continue;
		// Combines master and address, since the same address also occurs on different masters:
		// 0x77 gives 0x0a77 for the cages and 0x0777 for the fans. No row yields 0, the starting
		// value of last_key.
		key = (row->master << 8) | row->mux_addr;
		if (key == last_key)
			continue;
		fpga_mux_write(fpga->adapter[i], row->mux_addr, 0);
		last_key = key;
	}
	// The array is static and outlives an unbind, so without this a new probe would trust
	// selections from the previous one and skip writes that are needed.
	memset(fpga_i2c_lasted_access_port, 0,
	       sizeof(fpga_i2c_lasted_access_port));
}
