/* SMBus transfers through i2c-dev and libi2c, multiplexer channel selection. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <i2c/smbus.h>
#include <linux/i2c-dev.h>

#include "vornplib_log.h"

/* Runs SMBus transfers over /dev/i2c-N and switches multiplexer channels so that devices behind
   them can be reached. Each transfer opens the bus, sets its mode and slave address, does its work
   and closes it, so no descriptor is kept between calls. Device-level calls select the device's
   channels before the transfer and deselect them after it, and a mux switch is itself a byte write
   through the same path. The hardware calls go through one shared backend table, which should be
   set before transfers start. */
static int default_ioctl__(int fd, unsigned long request, unsigned long arg)
{
    return ioctl(fd, request, arg);
}

static int32_t read_byte_data__(int fd, uint8_t reg)
{
    return i2c_smbus_read_byte_data(fd, reg);
}

static int32_t write_byte_data__(int fd, uint8_t reg, uint8_t value)
{
    return i2c_smbus_write_byte_data(fd, reg, value);
}

static int32_t read_word_data__(int fd, uint8_t reg)
{
    return i2c_smbus_read_word_data(fd, reg);
}

static int32_t write_word_data__(int fd, uint8_t reg, uint16_t value)
{
    return i2c_smbus_write_word_data(fd, reg, value);
}

static int32_t read_i2c_block_data__(int fd, uint8_t reg, uint8_t length, uint8_t *values)
{
    return i2c_smbus_read_i2c_block_data(fd, reg, length, values);
}

static int32_t read_block_data__(int fd, uint8_t reg, uint8_t *values)
{
    return i2c_smbus_read_block_data(fd, reg, values);
}

/* Entries are positional, so their order must match the fields of vornp_i2c_backend_t. */
static const vornp_i2c_backend_t default_backend__ = {
    default_ioctl__,    read_byte_data__,      write_byte_data__, read_word_data__,
    write_word_data__,  read_i2c_block_data__, read_block_data__,
};

static const vornp_i2c_backend_t *bk__ = &default_backend__;

/* Keeps the pointer and not a copy, so the table must outlive its use. NULL brings back the
   default. */
void vornp_i2c_backend_set(const vornp_i2c_backend_t *backend)
{
    bk__ = backend ? backend : &default_backend__;
}

/* On success the caller owns the descriptor and must close it; the modes and address set here last
   as long as it stays open. */
int vornp_i2c_open(int bus, int addr, uint32_t flags)
{
    int fd = vornp_file_open(O_RDWR, 1, "/dev/i2c-%d", bus);

    if (fd < 0)
        return fd;
    if (bk__->ioctl(fd, I2C_TENBIT, (flags & VORNP_I2C_F_TENBIT) ? 1 : 0) < 0) {
        VLOG_ERROR("[vornplib] i2c-%d: failed to set %d bit mode", bus,
                   (flags & VORNP_I2C_F_TENBIT) ? 10 : 7);
        goto fail;
    }
    if (bk__->ioctl(fd, I2C_PEC, (flags & VORNP_I2C_F_PEC) ? 1 : 0) < 0) {
        VLOG_ERROR("[vornplib] i2c-%d: failed to set PEC mode %d", bus,
                   (flags & VORNP_I2C_F_PEC) ? 1 : 0);
        goto fail;
    }
    /* I2C_SLAVE is refused when a kernel driver already holds the address; I2C_SLAVE_FORCE goes
       ahead regardless. */
    if (bk__->ioctl(fd, (flags & VORNP_I2C_F_FORCE) ? I2C_SLAVE_FORCE : I2C_SLAVE,
                    addr & 0xff) < 0) {
        VLOG_ERROR("[vornplib] i2c-%d: %s slave address 0x%x failed: %{errno}", bus,
                   (flags & VORNP_I2C_F_FORCE) ? "forcing" : "setting", addr & 0xff, errno);
        goto fail;
    }
    return fd;
fail:
    close(fd);
    return VORNP_STATUS_E_I2C;
}

/* Used by the byte and block reads alone; word reads and all writes are tried once. */
static int attempts__(uint32_t flags)
{
    return (flags & VORNP_I2C_F_DISABLE_READ_RETRIES) ? 1 : VORNP_I2C_READ_RETRY_COUNT;
}

/* Reads each byte in its own transaction. Size 0 still opens the bus, so it can fail. After an
   error, rdata holds the bytes read before it. */
int vornp_i2c_read(int bus, int addr, int offset, int size, uint8_t *rdata, uint32_t flags)
{
    int fd, i, try, v = -1;

    if (!rdata || size < 0)
        return VORNP_STATUS_E_PARAM;
    fd = vornp_i2c_open(bus, addr, flags);
    if (fd < 0)
        return fd;
    for (i = 0; i < size; i++) {
        for (try = 0; try < attempts__(flags); try++) {
            /* The register number wraps at 8 bits: offset 0xfe with size 4 reads 0xfe, 0xff, 0x00
               and 0x01. The attempts start afresh for each byte. */
            v = bk__->read_byte_data(fd, (offset + i) & 0xff);
            if (v >= 0)
                break;
        }
        if (v < 0) {
            VLOG_ERROR("[vornplib] i2c-%d: reading address 0x%x, offset %d failed: %{errno}", bus,
                       addr & 0xff, offset + i, errno);
            close(fd);
            return VORNP_STATUS_E_I2C;
        }
        rdata[i] = v;
    }
    close(fd);
    return 0;
}

/* Reads in chunks of at most VORNP_I2C_BLOCK_SIZE; if that is 32, 70 bytes go as 32, 32 and 6. */
int vornp_i2c_block_read(int bus, int addr, int offset, int size, uint8_t *rdata, uint32_t flags)
{
    uint8_t block[VORNP_I2C_BLOCK_SIZE];
    int fd, pos = 0, reg = offset & 0xff, try, n = -1;

    if (!rdata || size < 0)
        return VORNP_STATUS_E_PARAM;
    fd = vornp_i2c_open(bus, addr, flags);
    if (fd < 0)
        return fd;
    while (pos < size) {
        int chunk = size - pos < VORNP_I2C_BLOCK_SIZE ? size - pos : VORNP_I2C_BLOCK_SIZE;

        for (try = 0; try < attempts__(flags); try++) {
            memset(block, 0, sizeof(block));
            if (flags & VORNP_I2C_F_USE_SMBUS_BLOCK_READ)
                n = bk__->read_block_data(fd, reg, block);
            else
                n = bk__->read_i2c_block_data(fd, reg, chunk, block);
            /* A negative result is retried, but a wrong count ends the loop and fails below. */
            if (n >= 0)
                break;
        }
        /* The device may announce any count: only a full chunk is copied. */
        if (n != chunk) {
            /* A wrong count sets no errno, so EIO is logged in its place. */
            VLOG_ERROR("[vornplib] i2c-%d: reading address 0x%x, offset %d, size=%d failed: %{errno}",
                       bus, addr & 0xff, pos, chunk, n < 0 ? errno : EIO);
            close(fd);
            return VORNP_STATUS_E_I2C;
        }
        memcpy(rdata + pos, block, chunk);
        reg = (reg + chunk) & 0xff;
        pos += chunk;
    }
    close(fd);
    return 0;
}

/* Writes one byte per transaction and stops at the first failure, so registers before it keep
   their new values. */
int vornp_i2c_write(int bus, int addr, int offset, int size, const uint8_t *data, uint32_t flags)
{
    int fd, i;

    if (!data || size < 0)
        return VORNP_STATUS_E_PARAM;
    fd = vornp_i2c_open(bus, addr, flags);
    if (fd < 0)
        return fd;
    for (i = 0; i < size; i++) {
        if (bk__->write_byte_data(fd, (offset + i) & 0xff, data[i]) < 0) {
            VLOG_ERROR("[vornplib] i2c-%d: writing address 0x%x, offset %d failed: %{errno}", bus,
                       addr & 0xff, offset + i, errno);
            close(fd);
            return VORNP_STATUS_E_I2C;
        }
    }
    close(fd);
    return 0;
}

/* The byte comes back as 0 to 255, so a negative result can only be an error. */
int vornp_i2c_readb(int bus, int addr, int offset, uint32_t flags)
{
    uint8_t byte;
    int rv = vornp_i2c_read(bus, addr, offset, 1, &byte, flags);

    return rv < 0 ? rv : byte;
}

int vornp_i2c_writeb(int bus, int addr, int offset, uint8_t byte, uint32_t flags)
{
    return vornp_i2c_write(bus, addr, offset, 1, &byte, flags);
}

/* Masks first, then sets bits: 0xA5 with andmask 0xF0 and ormask 0x03 becomes 0xA0, then 0xA3. The
   read and the write are separate transfers, so callers that share a register need their own lock
   around this. */
int vornp_i2c_modifyb(int bus, int addr, int offset, uint8_t andmask, uint8_t ormask, uint32_t flags)
{
    int v = vornp_i2c_readb(bus, addr, offset, flags);

    if (v < 0)
        return v;
    return vornp_i2c_writeb(bus, addr, offset, (uint8_t)((v & andmask) | ormask), flags);
}

/* SMBus sends the low byte first, so bytes 0x34, 0x12 read as 0x1234. A failed transfer returns
   the backend's own negative value and is not logged here. */
int vornp_i2c_readw(int bus, int addr, int offset, uint32_t flags)
{
    int fd = vornp_i2c_open(bus, addr, flags), rv;

    if (fd < 0)
        return fd;
    rv = bk__->read_word_data(fd, offset & 0xff);
    close(fd);
    return rv;
}

int vornp_i2c_writew(int bus, int addr, int offset, uint16_t word, uint32_t flags)
{
    int fd = vornp_i2c_open(bus, addr, flags), rv;

    if (fd < 0)
        return fd;
    rv = bk__->write_word_data(fd, offset & 0xff, word);
    close(fd);
    return rv;
}

/* ---- multiplexers ---- */

#define PCA9548_ROWS                                                                    \
    { -1, 0x00 }, { 0, 0x01 }, { 1, 0x02 }, { 2, 0x04 }, { 3, 0x08 }, { 4, 0x10 },      \
        { 5, 0x20 }, { 6, 0x40 }, { 7, 0x80 }
/* Selecting values are 0x08 plus the channel number, so channel 5 gives 0x0D. The rows above use
   one bit per channel instead, so channel 3 there is 1 << 3 = 0x08. */
#define PCA9547A_ROWS                                                                   \
    { -1, 0x00 }, { 0, 0x08 }, { 1, 0x09 }, { 2, 0x0A }, { 3, 0x0B }, { 4, 0x0C },      \
        { 5, 0x0D }, { 6, 0x0E }, { 7, 0x0F }

/* Row -1 is what deselecting looks up, so a new driver table needs one too. */
const vornp_i2c_mux_driver_t vornp_i2c_mux_driver_pca9548 = { "PCA9548A", 0, { PCA9548_ROWS } };
const vornp_i2c_mux_driver_t vornp_i2c_mux_driver_pca9547a = { "PCA9547A", 0, { PCA9547A_ROWS } };

/* An unknown channel is refused before the bus is touched. Channel -1 is valid and means none. */
int vornp_i2c_mux_select(const vornp_i2c_mux_device_t *dev, int channel)
{
    const vornp_i2c_mux_driver_t *drv;
    int i, rv;

    if (!dev || !dev->driver)
        return VORNP_STATUS_E_PARAM;
    drv = dev->driver;
    /* The first match wins. The tables here fill nine rows and the rest are zeroed, which reads as
       channel 0, so the real channel 0 row has to come before them. */
    for (i = 0; i < 16; i++)
        if (drv->channels[i].channel == channel)
            break;
    if (i == 16)
        return VORNP_STATUS_E_PARAM;
    VLOG_VERBOSE("[vornplib] i2c_mux_select: Selecting channel %2d on device '%s'  [ bus=%d "
                 "addr=0x%x offset=0x%x value=0x%x ]...",
                 channel, dev->name, dev->bus, dev->devaddr, drv->control, drv->channels[i].value);
    /* Flags are 0 here, so the caller's transfer flags, such as PEC or forcing, do not reach the
       mux. */
    rv = vornp_i2c_writeb(dev->bus, dev->devaddr, drv->control, drv->channels[i].value, 0);
    if (rv < 0)
        VLOG_ERROR("[vornplib] i2c_mux_select: Selecting channel %2d on device '%s'  [ bus=%d "
                   "addr=0x%x offset=0x%x value=0x%x ] failed: %d",
                   channel, dev->name, dev->bus, dev->devaddr, drv->control,
                   drv->channels[i].value, rv);
    return rv;
}

int vornp_i2c_mux_deselect(const vornp_i2c_mux_device_t *dev)
{
    return vornp_i2c_mux_select(dev, -1);
}

int vornp_i2c_mux_channel_select(const vornp_i2c_mux_channel_t *channel)
{
    return vornp_i2c_mux_select(channel->device, channel->channel);
}

int vornp_i2c_mux_channel_deselect(const vornp_i2c_mux_channel_t *channel)
{
    return vornp_i2c_mux_deselect(channel->device);
}

/* Goes upward so that a mux at a lower index can open the way to one behind it. Entries without a
   device are skipped, not taken as the end. On failure, those already selected stay selected. */
int vornp_i2c_mux_channels_select(const vornp_i2c_mux_channel_t *channels)
{
    int i, rv;

    for (i = 0; i < VORNP_I2C_MUX_CHANNEL_COUNT; i++) {
        if (!channels[i].device)
            continue;
        rv = vornp_i2c_mux_channel_select(&channels[i]);
        if (rv < 0)
            return rv;
    }
    return 0;
}

int vornp_i2c_mux_channels_deselect(const vornp_i2c_mux_channel_t *channels)
{
    int i, rv;

    /* Runs in reverse, since closing an outer mux first would cut off those behind it. */
    for (i = VORNP_I2C_MUX_CHANNEL_COUNT - 1; i >= 0; i--) {
        if (!channels[i].device)
            continue;
        rv = vornp_i2c_mux_channel_deselect(&channels[i]);
        if (rv < 0)
            return rv;
    }
    return 0;
}

/* When pchannels is set, it points at an array held elsewhere and the device's own channels are
   ignored. */
static const vornp_i2c_mux_channel_t *dev_channels__(const vornp_i2c_dev_t *dev)
{
    return dev->pchannels ? *dev->pchannels : dev->channels;
}

int vornp_i2c_dev_mux_channels_select(const vornp_i2c_dev_t *dev)
{
    return vornp_i2c_mux_channels_select(dev_channels__(dev));
}

int vornp_i2c_dev_mux_channels_deselect(const vornp_i2c_dev_t *dev)
{
    return vornp_i2c_mux_channels_deselect(dev_channels__(dev));
}

/* The device frame around one transfer: select, transfer, deselect. */
#define DEV_FRAME(dev, flags, opname, transfer)                                          \
    do {                                                                                 \
        int rv__, drv__;                                                                 \
        if (!(dev))                                                                      \
            return VORNP_STATUS_E_PARAM;                                                 \
        if (!((flags) & VORNP_I2C_F_NO_MUX_SELECT)) {                                    \
            rv__ = vornp_i2c_dev_mux_channels_select(dev);                               \
            if (rv__ < 0)                                                                \
                return rv__;                                                             \
        }                                                                                \
        rv__ = (transfer);                                                               \
        if (rv__ < 0) {                                                                  \
            VLOG_ERROR("[vornplib] Device %s: " opname " failed: %d", (dev)->name, rv__); \
            return rv__;                                                                 \
        }                                                                                \
        if (!((flags) & VORNP_I2C_F_NO_MUX_DESELECT)) {                                  \
            drv__ = vornp_i2c_dev_mux_channels_deselect(dev);                            \
            if (drv__ < 0)                                                               \
                return drv__;                                                            \
        }                                                                                \
        return rv__;                                                                     \
    } while (0)

/* The frame pastes the transfer in as text, so it runs after the NULL check on dev and after the
   muxes are set. VORNP_I2C_F_NO_MUX_DESELECT on one call and VORNP_I2C_F_NO_MUX_SELECT on the next
   keep the channels open across a series. */
int vornp_i2c_dev_read(const vornp_i2c_dev_t *dev, int offset, int size, uint8_t *rdata, uint32_t flags)
{
    /* VORNP_I2C_F_USE_SMBUS_BLOCK_READ has an effect only together with
       VORNP_I2C_F_USE_BLOCK_READ, as the bytewise read does not look at it. */
    DEV_FRAME(dev, flags, "read()",
              (flags & VORNP_I2C_F_USE_BLOCK_READ)
                  ? vornp_i2c_block_read(dev->bus, dev->addr, offset, size, rdata, flags)
                  : vornp_i2c_read(dev->bus, dev->addr, offset, size, rdata, flags));
}

/* A failed deselect is returned as an error although the data was already written, so an error
   does not prove that the device is unchanged. */
int vornp_i2c_dev_write(const vornp_i2c_dev_t *dev, int offset, int size, const uint8_t *data, uint32_t flags)
{
    DEV_FRAME(dev, flags, "write()", vornp_i2c_write(dev->bus, dev->addr, offset, size, data, flags));
}

/* The byte is returned only if the deselect succeeds too; otherwise that error takes its place. */
int vornp_i2c_dev_readb(const vornp_i2c_dev_t *dev, int offset, uint32_t flags)
{
    DEV_FRAME(dev, flags, "readb()", vornp_i2c_readb(dev->bus, dev->addr, offset, flags));
}

int vornp_i2c_dev_writeb(const vornp_i2c_dev_t *dev, int offset, uint8_t byte, uint32_t flags)
{
    DEV_FRAME(dev, flags, "writeb()", vornp_i2c_writeb(dev->bus, dev->addr, offset, byte, flags));
}

/* A word is 0 to 65535, so the frame's test for a negative result cannot mistake data for an
   error. */
int vornp_i2c_dev_readw(const vornp_i2c_dev_t *dev, int offset, uint32_t flags)
{
    DEV_FRAME(dev, flags, "readw()", vornp_i2c_readw(dev->bus, dev->addr, offset, flags));
}

int vornp_i2c_dev_writew(const vornp_i2c_dev_t *dev, int offset, uint16_t word, uint32_t flags)
{
    DEV_FRAME(dev, flags, "writew()", vornp_i2c_writew(dev->bus, dev->addr, offset, word, flags));
}
