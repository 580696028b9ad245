// I2C access against a libi2c shim with injected failures.
#include <gtest/gtest.h>

#include <linux/i2c-dev.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_root.h"

namespace {

// Records what the library sends to the bus and decides what it gets back. The registers are not
// kept apart by device address, so muxes and sensors in a test see the same set.
struct Shim {
    std::vector<std::string> ops;
    std::map<int, uint8_t> regs;
    int fail_reads = 0;     // next byte reads that fail
    int fail_ioctl = 0;     // request that fails
    int block_count = -1;   // forced count of block reads
};

// The backend functions have no context argument, so they reach the state of the running test
// through this pointer.
Shim *shim;

int shim_ioctl(int, unsigned long request, unsigned long arg)
{
    shim->ops.push_back("ioctl " + std::to_string(request) + " " + std::to_string(arg));
    return (unsigned long)shim->fail_ioctl == request ? -1 : 0;
}
// A failing read is recorded before it fails, which lets the tests count attempts.
int32_t shim_rb(int, uint8_t reg)
{
    shim->ops.push_back("rb " + std::to_string(reg));
    if (shim->fail_reads > 0) {
        shim->fail_reads--;
        return -1;
    }
    return shim->regs[reg];
}
int32_t shim_wb(int, uint8_t reg, uint8_t v)
{
    shim->ops.push_back("wb " + std::to_string(reg) + "=" + std::to_string(v));
    shim->regs[reg] = v;
    return 0;
}
int32_t shim_rw(int, uint8_t reg)
{
    return 0x1234 + reg;
}
int32_t shim_ww(int, uint8_t, uint16_t)
{
    return -5;
}
// Each byte is filled with its own register number, so a chunk stored at the wrong place in the
// buffer shows up.
int32_t shim_rib(int, uint8_t reg, uint8_t len, uint8_t *values)
{
    shim->ops.push_back("blk " + std::to_string(reg) + "/" + std::to_string(len));
    for (int i = 0; i < len; i++)
        values[i] = reg + i;
    return shim->block_count >= 0 ? shim->block_count : len;
}
// Here the device decides the length and fills 32 bytes whatever the caller needs. The caller must
// therefore pass a buffer of that size and copy from it.
int32_t shim_rbd(int, uint8_t reg, uint8_t *values)
{
    for (int i = 0; i < 32; i++)
        values[i] = 0xee;
    return shim->block_count >= 0 ? shim->block_count : 32;
}

// The entries are matched by position, so their order must follow the fields of
// vornp_i2c_backend_t.
const vornp_i2c_backend_t backend = { shim_ioctl, shim_rb, shim_wb, shim_rw, shim_ww, shim_rib, shim_rbd };

class I2c : public ::testing::Test {
  protected:
    void SetUp() override
    {
        shim = &state;
        // The empty file only makes opening bus 3 succeed; the transfers go to the shim.
        root.write("/dev/i2c-3", "");
        vornp_i2c_backend_set(&backend);
    }
    void TearDown() override { vornp_i2c_backend_set(nullptr); }
    // Drops the ioctl entries, which each opening of the bus adds, so that tests can compare just
    // the data transfers.
    std::vector<std::string> transfers() const
    {
        std::vector<std::string> out;
        for (const auto &op : state.ops)
            if (op.rfind("ioctl", 0) != 0)
                out.push_back(op);
        return out;
    }
    TestRoot root;
    Shim state;
};

TEST_F(I2c, OpenSetsModesAndAddress)
{
    EXPECT_EQ(vornp_i2c_readb(3, 0x50, 0, VORNP_I2C_F_FORCE | VORNP_I2C_F_PEC), 0);
    ASSERT_GE(state.ops.size(), 3u);
    // Ten-bit addressing is switched off before the address is set, and 0x50 appears as 80. The
    // force flag selects I2C_SLAVE_FORCE; without it the plain I2C_SLAVE request is used, which
    // the last check makes fail.
    EXPECT_EQ(state.ops[0], "ioctl " + std::to_string(I2C_TENBIT) + " 0");
    EXPECT_EQ(state.ops[1], "ioctl " + std::to_string(I2C_PEC) + " 1");
    EXPECT_EQ(state.ops[2], "ioctl " + std::to_string(I2C_SLAVE_FORCE) + " 80");
    EXPECT_EQ(vornp_i2c_readb(4, 0x50, 0, 0), VORNP_STATUS_E_NOT_FOUND);
    state.fail_ioctl = I2C_SLAVE;
    EXPECT_EQ(vornp_i2c_readb(3, 0x50, 0, 0), VORNP_STATUS_E_I2C);
}

TEST_F(I2c, ReadRetries)
{
    state.regs[7] = 0xab;
    state.fail_reads = 2;
    EXPECT_EQ(vornp_i2c_readb(3, 0x50, 7, 0), 0xab);
    // Two failures and the read that succeeds make three attempts.
    EXPECT_EQ(transfers().size(), 3u);
    state.ops.clear();
    state.fail_reads = 1;
    EXPECT_EQ(vornp_i2c_readb(3, 0x50, 7, VORNP_I2C_F_DISABLE_READ_RETRIES), VORNP_STATUS_E_I2C);
    EXPECT_EQ(transfers().size(), 1u);
    state.ops.clear();
    state.fail_reads = 100;
    EXPECT_EQ(vornp_i2c_readb(3, 0x50, 7, 0), VORNP_STATUS_E_I2C);
    // A device that keeps failing is tried 16 times, the first attempt and 15 retries, before the
    // error is returned.
    EXPECT_EQ(transfers().size(), 16u);
}

TEST_F(I2c, BlockReadChunksAndCounts)
{
    uint8_t buf[70];
    EXPECT_EQ(vornp_i2c_block_read(3, 0x50, 0x10, 70, buf, 0), 0);
    // A transfer carries at most 32 bytes, so 70 are split into 32, 32 and 6, starting at
    // registers 16, 48 and 80. The last byte is the sixth of the final chunk, 0x50 + 5.
    EXPECT_EQ(transfers(), (std::vector<std::string>{ "blk 16/32", "blk 48/32", "blk 80/6" }));
    EXPECT_EQ(buf[69], 0x50 + 5);
    // A device that announces more than the chunk never writes past the buffer.
    uint8_t small[4];
    state.block_count = 32;
    EXPECT_EQ(vornp_i2c_block_read(3, 0x50, 0, 4, small, VORNP_I2C_F_USE_SMBUS_BLOCK_READ | VORNP_I2C_F_DISABLE_READ_RETRIES),
              VORNP_STATUS_E_I2C);
    // With a matching count the data is accepted, and just the four requested bytes are copied
    // although the device filled 32.
    state.block_count = 4;
    EXPECT_EQ(vornp_i2c_block_read(3, 0x50, 0, 4, small, VORNP_I2C_F_USE_SMBUS_BLOCK_READ), 0);
    EXPECT_EQ(small[3], 0xee);
}

TEST_F(I2c, WritesWrapAndModify)
{
    const uint8_t data[3] = { 1, 2, 3 };
    EXPECT_EQ(vornp_i2c_write(3, 0x50, 0xFE, 3, data, 0), 0);
    // Each byte is a transfer of its own, and the register number wraps from 255 to 0.
    EXPECT_EQ(transfers(), (std::vector<std::string>{ "wb 254=1", "wb 255=2", "wb 0=3" }));
    state.regs[5] = 0x3C;
    // The first mask keeps bits and the second sets them: 0x3C & 0xF0 is 0x30, and with 0x05 added
    // it becomes 0x35.
    EXPECT_EQ(vornp_i2c_modifyb(3, 0x50, 5, 0xF0, 0x05, 0), 0);
    EXPECT_EQ(state.regs[5], 0x35);
    EXPECT_EQ(vornp_i2c_readw(3, 0x50, 1, 0), 0x1235);
    // The error of the backend comes back as it is and is not turned into a status code of the
    // library.
    EXPECT_EQ(vornp_i2c_writew(3, 0x50, 1, 7, 0), -5);
}

const vornp_i2c_mux_device_t mux_a = { "muxA", 3, 0x70, &vornp_i2c_mux_driver_pca9548 };
const vornp_i2c_mux_device_t mux_b = { "muxB", 3, 0x71, &vornp_i2c_mux_driver_pca9547a };

TEST_F(I2c, MuxSelection)
{
    EXPECT_EQ(vornp_i2c_mux_select(&mux_a, 3), 0);
    EXPECT_EQ(vornp_i2c_mux_select(&mux_b, 3), 0);
    EXPECT_EQ(vornp_i2c_mux_deselect(&mux_a), 0);
    EXPECT_EQ(vornp_i2c_mux_deselect(&mux_b), 0);
    // The first mux has one bit for each channel, so channel 3 is 1 << 3 = 8. The second takes an
    // enable bit plus the number, 8 + 3 = 11. Writing 0 disconnects either one.
    EXPECT_EQ(transfers(), (std::vector<std::string>{ "wb 0=8", "wb 0=11", "wb 0=0", "wb 0=0" }));
    state.ops.clear();
    EXPECT_EQ(vornp_i2c_mux_select(&mux_a, 9), VORNP_STATUS_E_PARAM);
    // The channel is checked before the bus is opened, so not even an ioctl is recorded.
    EXPECT_TRUE(state.ops.empty());
}

TEST_F(I2c, DeviceFrameSelectsAndDeselectsInOrder)
{
    // Zeroing the record leaves the unused channel entries empty. The entries in use are listed
    // from the bus outwards.
    vornp_i2c_dev_t dev = {};
    dev.name = "sensor";
    dev.channels[0] = { &mux_a, 2 };
    dev.channels[1] = { &mux_b, 5 };
    dev.bus = 3;
    dev.addr = 0x48;
    state.regs[1] = 0x42;
    EXPECT_EQ(vornp_i2c_dev_readb(&dev, 1, 0), 0x42);
    // The muxes are set in list order, 1 << 2 = 4 and then 8 + 5 = 13, before the sensor is read.
    // Both are disconnected afterwards.
    EXPECT_EQ(transfers(), (std::vector<std::string>{ "wb 0=4", "wb 0=13", "rb 1", "wb 0=0", "wb 0=0" }));
    state.ops.clear();
    EXPECT_EQ(vornp_i2c_dev_readb(&dev, 1, VORNP_I2C_F_NO_MUX_DESELECT), 0x42);
    // The two selections and the read remain, and the muxes stay connected for a following access.
    EXPECT_EQ(transfers().size(), 3u);
    state.ops.clear();
    EXPECT_EQ(vornp_i2c_dev_readb(&dev, 1, VORNP_I2C_F_NO_MUX_SELECT | VORNP_I2C_F_NO_MUX_DESELECT), 0x42);
    // With both flags only the read is sent, so the caller must have selected the path already.
    EXPECT_EQ(transfers(), (std::vector<std::string>{ "rb 1" }));
}

}  // namespace
