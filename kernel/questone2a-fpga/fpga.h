/* SPDX-License-Identifier: GPL-2.0 */
#ifndef QUESTONE2A_FPGA_H
#define QUESTONE2A_FPGA_H

#include <linux/device.h>
#include <linux/i2c.h>
#include <linux/kobject.h>
#include <linux/mutex.h>
#include <linux/types.h>

#define FPGA_REG_VERSION	0x0000
#define FPGA_REG_SCRATCH	0x0004
#define FPGA_REG_READY		0x000c
#define FPGA_READY		BIT(0)

#define FPGA_PORT_BASE		0x4000
#define FPGA_PORT_STRIDE	0x10
/* Ports count from 1: port 1 has its control register at 0x4000 and port 56 at 0x4000 + 0x10 * 55
   = 0x4370, with the status register at 0x4374. A port of 0 would land below the base. */
#define FPGA_PORT_CTRL(p)	(FPGA_PORT_BASE + FPGA_PORT_STRIDE * ((p) - 1))
#define FPGA_PORT_STATUS(p)	(FPGA_PORT_CTRL(p) + 4)
#define FPGA_PORT_DUMP_SIZE	0x1000

#define FPGA_NUM_PORTS		56
#define FPGA_NUM_MASTERS	10
#define FPGA_NUM_BUSES		66
#define FPGA_FIRST_BUS		2
#define FPGA_BUS_CPLD		58

#define FPGA_CPLD1_ADDR		0x30
#define FPGA_CPLD2_ADDR		0x31

enum fpga_port_type {
	PORT_TYPE_OTHER = 0,
	PORT_TYPE_QSFP = 1,
	PORT_TYPE_SFP = 2,
};

/* Lies above the 7-bit I2C address range, so it cannot equal a real 7-bit mux address. */
#define FPGA_MUX_NONE		0xff

struct fpga_i2c_bus_dev {
	u8 master;
	u8 mux_addr;
	u8 channel;
	u8 spare;
	int port_type;
	/* Room for 19 characters and the terminating NUL. */
	char name[20];
};

extern const struct fpga_i2c_bus_dev fpga_i2c_bus_dev[FPGA_NUM_BUSES];

/* The per-port arrays have indexes 0 to 55, while FPGA_PORT_CTRL() expects 1 to 56. The adapter
   array has the same length as the fpga_i2c_bus_dev table. */
struct fpga_data {
	struct device *dev;
	struct device *sff_dev;
	struct device *port_dev[FPGA_NUM_PORTS];
	struct i2c_client *eeprom[FPGA_NUM_PORTS];
	struct i2c_adapter *adapter[FPGA_NUM_BUSES];
	struct kobject *fpga_kobj;
	struct kobject *cpld_kobj[2];
	struct mutex fpga_lock;	/* port registers, setreg, dump, ioctl */
	/* Counted per master, not per bus: 10 locks against 66 adapters. */
	struct mutex fpga_i2c_master_locks[FPGA_NUM_MASTERS];
	u32 getreg_offset;
	u8 cpld_dump_reg[2];
};

/* Register window access; the window's length bounds every offset. */
u32 fpga_read32(u32 offset);
void fpga_write32(u32 value, u32 offset);
u8 fpga_read8(u32 offset);
void fpga_write8(u8 value, u32 offset);
u32 fpga_window_len(void);
bool fpga_offset_ok(u32 offset, u32 width);

/* Device setup shared by the PCI binding. */
int fpga_chardev_create(void);
/* Remove calls this even when fpga_chardev_create() failed, because probe ignores that result. */
void fpga_chardev_destroy(void);
int fpga_board_register(void);
void fpga_board_unregister(void);

/* I2C masters */
int fpga_i2c_access(struct i2c_adapter *adapter, u16 addr,
		    unsigned short flags, char read_write, u8 command,
		    int size, union i2c_smbus_data *data);
void fpga_i2c_create_adapters(struct fpga_data *fpga);
void fpga_i2c_delete_adapters(struct fpga_data *fpga);
void fpga_i2c_reset_muxes(struct fpga_data *fpga);

#endif
