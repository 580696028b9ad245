/* Delta AG7648 transceivers: presence, receive loss and transmitter disable
 * in the CPLDs, EEPROMs on the multiplexed port buses. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform_lib.h"

/* Where the signals of one port live. */
struct port_regs {
	/* Name looked up in i2c_device_list; the register fields belong to this device. */
	const char *cpld;
	int present_reg;
	int rx_los_reg;
	/* PORT_NO_REG marks a missing signal, here and in rx_los_reg, and must be tested before the
	   number is used as a register. */
	int tx_disable_reg;
	/* Position within the register, the same for each signal the port has. */
	int bit;
	int bus;
};

/* SFP ports come in groups of eight, one register per group and signal;
 * the QSFP ports only have presence bits. */
static struct port_regs port_regs(int port)
{
	/* The port is not checked here, so callers validate it first. Port 20 is in group 2, which
	   gives presence register 4, receive loss 16, transmitter disable 10, bit 3 and bus 29. Port
	   50 uses bit 1 of the QSFP presence register. */
	struct port_regs r;

	if (port < QSFP_PORT_FIRST) {
		int group = (port - 1) / 8;

		r.cpld = "SLAVECPLD";
		r.present_reg = 2 + group;
		r.rx_los_reg = 14 + group;
		r.tx_disable_reg = 8 + group;
		r.bit = (port - 1) % 8;
	} else {
		r.cpld = "MASTERCPLD";
		r.present_reg = MASTER_QSFP_PRESENT_REG;
		r.rx_los_reg = PORT_NO_REG;
		r.tx_disable_reg = PORT_NO_REG;
		r.bit = port - QSFP_PORT_FIRST;
	}
	r.bus = port + 9;
	return r;
}

/* First port of each register group. The walk in group_bitmap asks port_regs about these and
   derives the other ports from the bit position. */
static const int port_groups[] = { 1, 9, 17, 25, 33, 41, 49 };

VORNP_BOARD_NO_OP(vornp_sfpi_init, void)
VORNP_BOARD_NO_OP(vornp_sfpi_denit, void)

static int platform_known(void)
{
	if (platform_id == 1)
		return 1;
	AG7648_LOG_ERROR("The platform id %d is invalid \r\n", platform_id);
	return 0;
}

/* Marks ports 1 to 54 without clearing the map first, so bits already set by the caller stay set. */
int vornp_sfpi_bitmap_get(vornp_sfp_bitmap_t *bmap)
{
	int port;

	if (!bmap)
		return VORNP_STATUS_E_PARAM;
	if (!platform_known())
		return VORNP_STATUS_E_UNSUPPORTED;
	for (port = SFP_PORT_FIRST; port <= SFP_PORT_LAST; port++)
		kro_bitmap_bit_set(bmap, port);
	return 0;
}

/* Gives 1 for present, 0 for empty and a negative code for a bad port or failed read. Callers
   compare with 1, because a plain truth test would take an error for a module. */
int vornp_sfpi_is_present(int port)
{
	struct port_regs r;
	int reg;

	if (!ag7648_port_valid(port)) {
		AG7648_LOG_ERROR("The port %d is invalid \r\n", port);
		return VORNP_STATUS_E_UNSUPPORTED;
	}
	r = port_regs(port);
	reg = i2c_devname_read_byte(r.cpld, r.present_reg);
	if (reg < 0) {
		AG7648_LOG_ERROR("Unable to read present status from port(%d)\r\n",
				 port);
		return VORNP_STATUS_E_INTERNAL;
	}
	return (reg & (1 << r.bit)) ? 0 : 1;
}

/* Walks the port groups; a port whose bit has the given level is marked. */
static int group_bitmap(vornp_sfp_bitmap_t *dst, int rx_los)
{
	size_t g;
	int bit;

	if (!dst)
		return VORNP_STATUS_E_PARAM;
	/* Cleared before the platform check, so a refused call leaves an empty map. If a later
	   register read fails, the ports marked up to then remain. */
	board_bitmap_clear_all(dst);
	if (!platform_known())
		return VORNP_STATUS_E_UNSUPPORTED;
	for (g = 0; g < sizeof(port_groups) / sizeof(port_groups[0]); g++) {
		int first = port_groups[g];
		struct port_regs r = port_regs(first);
		int regno = rx_los ? r.rx_los_reg : r.present_reg;
		int reg;

		/* The QSFP group has no receive loss register, so ports 49 to 54 stay clear in that map. */
		if (regno == PORT_NO_REG)
			continue;
		reg = i2c_devname_read_byte(r.cpld, regno);
		if (reg < 0) {
			if (rx_los)
				AG7648_LOG_ERROR("Unable to read rx los from the port %d to %d value. \r\n",
						 first, first + 8);
			else
				AG7648_LOG_ERROR("Unable to read presence from the port %d to %d value(status %d) \r\n",
						 first, first + 8, reg);
			return VORNP_STATUS_E_INTERNAL;
		}
		/* Presence is active low; receive loss is raised on loss. */
		if (!rx_los)
			reg = ~reg;
		for (bit = 0; bit < 8; bit++) {
			int port = first + bit;

			/* The last group has six ports but the loop covers eight bits. Without the limit, the
			   inverted spare bits could mark ports 55 and 56. */
			if (port <= SFP_PORT_LAST && (reg & (1 << bit)))
				kro_bitmap_bit_set(dst, port);
		}
	}
	return 0;
}

int vornp_sfpi_presence_bitmap_get(vornp_sfp_bitmap_t *dst)
{
	return group_bitmap(dst, 0);
}

int vornp_sfpi_rx_los_bitmap_get(vornp_sfp_bitmap_t *dst)
{
	return group_bitmap(dst, 1);
}

int ag7648_eeprom_read(int port, int offset, uint8_t *buf)
{
	if (!buf)
		return VORNP_STATUS_E_PARAM;
	/* buf must hold 256 bytes. Clearing it first means a bad port or empty cage leaves zeros
	   instead of old data. */
	memset(buf, 0, 256);
	if (!ag7648_port_valid(port)) {
		AG7648_LOG_ERROR("port %d is not invalid\r\n", port);
		return VORNP_STATUS_E_INVALID;
	}
	/* An error from the presence check is handled like an empty cage, so the EEPROM is not
	   accessed in either case. */
	if (vornp_sfpi_is_present(port) != 1) {
		AG7648_LOG_WARN("port %d is note present or error\r\n", port);
		return VORNP_STATUS_E_NOT_FOUND;
	}
	return vornp_board_eeprom_page_read(&__kro_log_x86_64_delta_ag7648__,
					    AG7648_MODULE, port, port_regs(port).bus,
					    offset, buf);
}

int vornp_sfpi_eeprom_read(int port, uint8_t data[256])
{
	return ag7648_eeprom_read(port, 0, data);
}

int vornp_sfpi_dom_read(int port, uint8_t data[256])
{
	/* The same path as the plain EEPROM read, but starting 256 bytes further on. */
	return ag7648_eeprom_read(port, 256, data);
}

/* Reads one signal bit of a present module. *value is written only on success, so callers must
   check the return code before using it. */
int vornp_sfpi_control_get(int port, vornp_sfp_control_t control, int *value)
{
	struct port_regs r;
	int regno, reg;

	if (!value)
		return VORNP_STATUS_E_PARAM;
	if (!ag7648_port_valid(port)) {
		AG7648_LOG_ERROR("port %d is not invalid\r\n", port);
		return VORNP_STATUS_E_INVALID;
	}
	if (vornp_sfpi_is_present(port) != 1) {
		AG7648_LOG_INFO("The port %d is not present\r\n", port);
		return VORNP_STATUS_E_UNSUPPORTED;
	}
	r = port_regs(port);
	if (control == VORNP_SFP_CONTROL_RX_LOS)
		regno = r.rx_los_reg;
	else if (control == VORNP_SFP_CONTROL_TX_DISABLE)
		regno = r.tx_disable_reg;
	else
		return VORNP_STATUS_E_UNSUPPORTED;
	/* QSFP ports end here for both controls, since they have neither register. */
	if (regno == PORT_NO_REG)
		return VORNP_STATUS_E_UNSUPPORTED;
	reg = i2c_devname_read_byte(r.cpld, regno);
	if (reg < 0) {
		if (control == VORNP_SFP_CONTROL_RX_LOS)
			AG7648_LOG_ERROR("Unable to read rx_los status from port(%d)\r\n",
					 port);
		else
			AG7648_LOG_ERROR("Unable to read tx_disabled status from port(%d)\r\n",
					 port);
		return VORNP_STATUS_E_INTERNAL;
	}
	*value = (reg >> r.bit) & 1;
	return 0;
}

int vornp_sfpi_control_set(int port, vornp_sfp_control_t control, int value)
{
	struct port_regs r;
	int reg;

	if (!ag7648_port_valid(port)) {
		AG7648_LOG_ERROR("port %d is not invalid\r\n", port);
		return VORNP_STATUS_E_INVALID;
	}
	if (vornp_sfpi_is_present(port) != 1) {
		AG7648_LOG_INFO("The port %d is not present and can not set tx disable\r\n",
				port);
		return VORNP_STATUS_E_UNSUPPORTED;
	}
	r = port_regs(port);
	if (r.tx_disable_reg == PORT_NO_REG)
		return VORNP_STATUS_E_UNSUPPORTED;
	/* Eight ports share the register, so the current value is needed to keep the other seven bits
	   as they are. */
	reg = i2c_devname_read_byte(r.cpld, r.tx_disable_reg);
	if (reg < 0) {
		AG7648_LOG_INFO("Unable to read sfp tx disable reg value\r\n");
		return VORNP_STATUS_E_INTERNAL;
	}
	/* Tested after the read, so an unsupported control on a failing bus returns the internal error
	   instead. */
	if (control != VORNP_SFP_CONTROL_TX_DISABLE)
		return VORNP_STATUS_E_UNSUPPORTED;
	/* Only the lowest bit of value counts: 1 disables the transmitter, 0 enables it, and 2 acts
	   like 0. For port 20, bit 3 is replaced. */
	reg = (reg & ~(1 << r.bit)) | ((value & 1) << r.bit);
	if (i2c_devname_write_byte(r.cpld, r.tx_disable_reg, reg) < 0) {
		AG7648_LOG_ERROR("Unable to set tx_disable status to port(%d)\r\n",
				 port);
		return VORNP_STATUS_E_INTERNAL;
	}
	return 0;
}
