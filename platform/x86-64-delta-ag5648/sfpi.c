/* Delta AG5648 transceivers: signals through the ag5648-sfp attributes,
 * EEPROMs on the per-port channel buses. */
#include <stdio.h>
#include <string.h>

#include "platform_lib.h"

/* The present, reset and low-power files carry no port number; they act on the port last written
   here, so each access to them is preceded by select_port. */
#define SFP_SELECT_PATH SFP_DEV "/sfp_select_port"
#define SFP_PRESENT_PATH SFP_DEV "/sfp_is_present"
/* Covers all ports at once and needs no selection. */
#define SFP_PRESENT_ALL_PATH SFP_DEV "/sfp_is_present_all"
#define SFP_RESET_PATH SFP_DEV "/sfp_reset"
#define SFP_LP_MODE_PATH SFP_DEV "/sfp_lp_mode"

static int port_valid(int port)
{
	return port >= SFP_PORT_FIRST && port <= SFP_PORT_LAST;
}

/* Ports 49-54, the ones with reset and low-power control. */
static int qsfp_port(int port)
{
	return port >= QSFP_PORT_FIRST && port <= SFP_PORT_LAST;
}

static void select_port(int port)
{
	ag5648_write_decimal(SFP_SELECT_PATH, port);
}

/* Needed for transfers to a module's EEPROM. For the SFP ports 1-48 it writes 0xff, which leaves
   no QSFP bit cleared. */
static void select_respond(int port)
{
	dni_lock_cpld_write_attribute(MASTER_CPLD, ag5648_get_respond_reg(),
				      ag5648_get_respond_val(port));
}

VORNP_BOARD_NO_OP(vornp_sfpi_init, void)
VORNP_BOARD_NO_OP(vornp_sfpi_denit, void)

int vornp_sfpi_bitmap_get(vornp_sfp_bitmap_t *bmap)
{
	int port;

	if (!bmap)
		return VORNP_STATUS_E_PARAM;
	board_bitmap_clear_all(bmap);
	/* The port number is the bit number, so bit 0 stays clear. */
	for (port = SFP_PORT_FIRST; port <= SFP_PORT_LAST; port++)
		board_bitmap_set(bmap, port, 1);
	return 0;
}

/* Port numbers are the same on both sides, so the number is passed through. */
int vornp_sfpi_port_map(int port, int *physical)
{
	if (!physical)
		return VORNP_STATUS_E_PARAM;
	*physical = port;
	return 0;
}

int vornp_sfpi_is_present(int port)
{
	int value;

	/* The driver shows an empty cage for any other number. */
	if (!port_valid(port))
		return 0;
	select_port(port);
	/* The attribute is inverted: 0 means a module is plugged in. A failed read and any value other
	   than 0 or 1 both end in the error below. */
	if (ag5648_read_decimal(SFP_PRESENT_PATH, &value) == 0) {
		if (value == 0)
			return 1;
		if (value == 1)
			return 0;
	}
	AG5648_LOG_ERROR("Error to read present status from port(%d)\r\n", port);
	return -1;
}

/* Bit offsets of the eight register fields of sfp_is_present_all in the
 * port word, with the bits of each field that carry ports. */
static const struct {
	/* Bit of the port word where the field's lowest port lands; port p has bit p - 1. */
	int shift;
	/* Low bits of the field to drop first; only the field for ports 45-48 has any. */
	int right;
	/* Applied after the right shift, so it is as wide as the number of ports in the field. */
	unsigned int mask;
} present_fields[8] = {
	{ 0, 0, 0xff },	 /* ports 1-8 */
	{ 8, 0, 0xff },	 /* ports 9-16 */
	{ 16, 0, 0xff }, /* ports 17-24 */
	{ 24, 0, 0xff }, /* ports 25-32 */
	{ 32, 0, 0x0f }, /* ports 33-36 */
	{ 36, 0, 0xff }, /* ports 37-44 */
	{ 44, 4, 0x0f }, /* ports 45-48, high nibble */
	{ 48, 0, 0x3f }, /* ports 49-54 */
};

int vornp_sfpi_presence_bitmap_get(vornp_sfp_bitmap_t *dst)
{
	/* Eight two-digit fields with seven separators take 23 characters, plus the terminator. */
	char text[24];
	unsigned int field[8];
	uint64_t absent = 0;
	int port, i;

	if (!dst)
		return VORNP_STATUS_E_PARAM;
	if (dni_i2c_read_attribute_string(SFP_PRESENT_ALL_PATH, text,
					  sizeof(text), 0) < 0)
		return -1;
	/* A partial list is refused as a whole, before dst is touched; otherwise the unset fields
	   would turn into made-up port states. */
	if (sscanf(text, "%x %x %x %x %x %x %x %x", &field[0], &field[1],
		   &field[2], &field[3], &field[4], &field[5], &field[6],
		   &field[7]) != 8) {
		AG5648_LOG_ERROR("Unable to read all fields from the sfp_is_present_all device file.");
		return VORNP_STATUS_E_INTERNAL;
	}
	/* A set bit means an empty cage. With 0x20 in the seventh field, the shift by 4 leaves 2,
	   which moves to bit 45, so port 46 is absent. The widening to 64 bits comes before the shift
	   because offsets reach 48. */
	for (i = 0; i < 8; i++)
		absent |= (uint64_t)((field[i] >> present_fields[i].right) &
				     present_fields[i].mask)
			  << present_fields[i].shift;
	/* Here the numbering changes from bit port - 1 in absent to bit port in dst, and the sense
	   from absent to present. Bits of dst outside 1-54 are left as they were. */
	for (port = SFP_PORT_FIRST; port <= SFP_PORT_LAST; port++)
		board_bitmap_set(dst, port, !(absent & (1ULL << (port - 1))));
	return 0;
}

VORNP_BOARD_UNSUPPORTED(vornp_sfpi_rx_los_bitmap_get, vornp_sfp_bitmap_t *dst)

int vornp_sfpi_eeprom_read(int port, uint8_t data[256])
{
	return ag5648_eeprom_read(port, 0, data);
}

int vornp_sfpi_dom_read(int port, uint8_t data[256])
{
	/* The diagnostics are read from offset 256, right after the 256 bytes that
	   vornp_sfpi_eeprom_read returns. */
	return ag5648_eeprom_read(port, 256, data);
}

int vornp_sfpi_control_supported(int port, vornp_sfp_control_t control,
				 int *supported)
{
	if (!supported)
		return VORNP_STATUS_E_PARAM;
	if (!port_valid(port))
		return VORNP_STATUS_E_INVALID;
	select_port(port);
	switch (control) {
	/* Only QSFP ports have these two lines, so the answer depends on the port. */
	case VORNP_SFP_CONTROL_RESET_STATE:
	case VORNP_SFP_CONTROL_LP_MODE:
		*supported = qsfp_port(port);
		break;
	case VORNP_SFP_CONTROL_RX_LOS:
	case VORNP_SFP_CONTROL_TX_DISABLE:
		*supported = 0;
		break;
	default:
		break;
	}
	return 0;
}

int vornp_sfpi_control_set(int port, vornp_sfp_control_t control, int value)
{
	if (!port_valid(port))
		return VORNP_STATUS_E_INVALID;
	/* Must come before the write, which goes to whichever port is selected. */
	select_port(port);
	switch (control) {
	case VORNP_SFP_CONTROL_RESET_STATE:
		/* The reset line is active low. */
		ag5648_write_decimal(SFP_RESET_PATH, value ? 0 : 1);
		return 0;
	/* Unlike reset, this value is written without inversion. */
	case VORNP_SFP_CONTROL_LP_MODE:
		ag5648_write_decimal(SFP_LP_MODE_PATH, value);
		return 0;
	default:
		return VORNP_STATUS_E_UNSUPPORTED;
	}
}

int vornp_sfpi_control_get(int port, vornp_sfp_control_t control, int *value)
{
	int raw;

	if (!value)
		return VORNP_STATUS_E_PARAM;
	if (!port_valid(port))
		return VORNP_STATUS_E_INVALID;
	select_port(port);
	switch (control) {
	/* Undoes the inversion of control_set: raw 0 is reported as 1, in reset, and raw 1 as 0. Any
	   other number is passed on unchanged. */
	case VORNP_SFP_CONTROL_RESET_STATE:
		if (ag5648_read_decimal(SFP_RESET_PATH, &raw) < 0)
			return VORNP_STATUS_E_INTERNAL;
		*value = raw == 0 ? 1 : raw == 1 ? 0 : raw;
		return 0;
	case VORNP_SFP_CONTROL_LP_MODE:
		if (ag5648_read_decimal(SFP_LP_MODE_PATH, &raw) < 0)
			return VORNP_STATUS_E_INTERNAL;
		*value = raw;
		return 0;
	/* These two also set value to 0, while the default case leaves it alone. */
	case VORNP_SFP_CONTROL_RX_LOS:
	case VORNP_SFP_CONTROL_TX_DISABLE:
		*value = 0;
		return VORNP_STATUS_E_UNSUPPORTED;
	default:
		return VORNP_STATUS_E_UNSUPPORTED;
	}
}

static int dev_transfer(int port, int reg, int size, int write, int value)
{
	/* Both data widths are filled from value; dni_i2c_lock_write sends only the one that matches
	   size. */
	dni_i2c_dev_t dev = { .bus = SFP_EEPROM_BUS,
			      .size = size,
			      .addr = SFP_EEPROM_ADDR,
			      .reg = (uint8_t)reg,
			      .data_8 = (uint8_t)value,
			      .data_16 = (uint16_t)value,
			      .flags = VORNP_I2C_F_FORCE };

	/* Checked before either selection is written, so a bad port or register leaves the hardware
	   untouched. */
	if (!port_valid(port) || reg < 0 || reg > 0xff)
		return VORNP_STATUS_E_INVALID;
	/* Every module answers at the same bus and address, so these two selections alone decide which
	   port the transfer reaches. Both must come before it. */
	select_respond(port);
	select_port(port);
	if (write)
		return dni_i2c_lock_write(NULL, &dev);
	return dni_i2c_lock_read(NULL, &dev);
}

int vornp_sfpi_dev_readb(int port, uint8_t devaddr, uint8_t addr)
{
	return dev_transfer(port, addr, 1, 0, 0);
}

int vornp_sfpi_dev_writeb(int port, uint8_t devaddr, uint8_t addr,
			  uint8_t value)
{
	return dev_transfer(port, addr, 1, 1, value);
}

int vornp_sfpi_dev_readw(int port, uint8_t devaddr, uint8_t addr)
{
	/* A size other than 1 makes the transfer a 16-bit word. */
	return dev_transfer(port, addr, 2, 0, 0);
}

int vornp_sfpi_dev_writew(int port, uint8_t devaddr, uint8_t addr,
			  uint16_t value)
{
	return dev_transfer(port, addr, 2, 1, value);
}

VORNP_BOARD_UNSUPPORTED(vornp_sfpi_post_insert, int port, void *info)

void vornp_sfpi_debug(int port, kro_pvs_t *pvs)
{
}

VORNP_BOARD_UNSUPPORTED(vornp_sfpi_ioctl, int port, va_list vargs)
