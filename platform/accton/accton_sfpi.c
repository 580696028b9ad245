/* Transceiver ports of an Accton board from its accton_sfps table. */
#include "accton_common.h"

#define EEPROM_SIZE 256

/* 0 for a transceiver port, else the status the board gives for it. */
static int port_status(int port)
{
	/* Both statuses must be non-zero: 0 means a valid port to the callers, who then use the port
	   to index the bus table. */
	if (port < accton_sfps.first_port)
		return accton_sfps.below_status;
	if (port > accton_sfps.last_port)
		return accton_sfps.above_status;
	return 0;
}

static int port_bus(int port)
{
	/* The table starts at first_port, so with first_port 48 port 50 uses bus[2]. There is no range
	   check here; callers test port_status first. */
	return accton_sfps.bus[port - accton_sfps.first_port];
}

/* Reads n blank-separated hex bytes; -1 on open failure, -2 on parse. */
int accton_hex_bytes_read(const char *path, unsigned int *b, int n)
{
	FILE *fp = accton_fopen(path, "r");
	int got = 0;

	if (!fp)
		return -1;
	/* Stops at the first text that is not hex or at the end of the file. The values parsed until
	   then stay in b even when -2 is returned. */
	while (got < n && fscanf(fp, "%x", &b[got]) == 1)
		got++;
	fclose(fp);
	return got == n ? 0 : -2;
}

/* The low bytes of b[0..n-1], b[0] the least significant. */
uint64_t accton_bytes_value(const unsigned int *b, int n)
{
	uint64_t v = 0;

	/* Goes from the highest byte down, so {0x34, 0x12} gives 0x1234. The mask drops anything above
	   8 bits in an element, and with n above 8 the highest bytes are shifted out. */
	for (int i = n - 1; i >= 0; i--)
		v = v << 8 | (b[i] & 0xff);
	return v;
}

/* The CPLD signals of the transceiver ports. */
static const struct accton_sfp_signal signals[] = {
	{ ACC_SFP_RESET, 1, "module_reset_", "reset", "write reset" },
	{ ACC_SFP_RX_LOS, 0, "module_rx_los_", "rx_loss", NULL },
	{ ACC_SFP_TX_FAULT, 0, "module_tx_fault_", "tx_fault", NULL },
	{ ACC_SFP_TX_DISABLE, 0, "module_tx_disable_", "tx_disabled", "set tx_disable" },
	{ ACC_SFP_LP_MODE, 1, "module_lpmode_", "lpmode", "write lpmode" },
};

/* Finds the row by both control and port kind, as a control exists for one kind only: asking for
   ACC_SFP_LP_MODE with qsfp 0 gives NULL, which callers have to handle before using the signal. */
const struct accton_sfp_signal *accton_sfp_signal(int control, int qsfp)
{
	for (int i = 0; i < ACC_ARRAY_SIZE(signals); i++)
		if (signals[i].control == control && signals[i].qsfp == qsfp)
			return &signals[i];
	return NULL;
}

int accton_sfp_signal_read(const struct accton_sfp_signal *sig,
			   const char *cpld_dir, int port, int *value)
{
	/* Ports count from 0 in the calls but from 1 in the node names, so port 0 with the reset
	   signal reads "module_reset_1". The log message keeps the number of the call. */
	if (vornp_file_read_int(value, "%s%s%d", cpld_dir, sig->node, port + 1) < 0) {
		ACC_ERROR("Unable to read %s status from port(%d)\r\n",
			  sig->read_what, port);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}

/* Meant for signals whose row has a write_what text; the receive-loss and transmit-fault rows have
   none. */
int accton_sfp_signal_write(const struct accton_sfp_signal *sig,
			    const char *cpld_dir, int port, int value)
{
	if (vornp_file_write_int(value, "%s%s%d", cpld_dir, sig->node, port + 1) < 0) {
		ACC_ERROR("Unable to %s status to port(%d)\r\n", sig->write_what, port);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}

VORNP_BOARD_NO_OP(vornp_sfpi_init, void)
VORNP_BOARD_NO_OP(vornp_sfpi_denit, void)

int vornp_sfpi_bitmap_get(kro_bitmap_t *bmap)
{
	/* The bitmap needs its words allocated by the caller. Bits are added for the transceiver ports
	   and no others are cleared, so start from an empty map. */
	if (!bmap || !bmap->words)
		return VORNP_STATUS_E_PARAM;
	for (int p = accton_sfps.first_port; p <= accton_sfps.last_port; p++)
		accton_bitmap_set(bmap, p);
	return VORNP_STATUS_OK;
}

int vornp_sfpi_is_present(int port)
{
	int present, rc = port_status(port);

	if (rc)
		return rc;
	/* The address is printed in decimal behind "00" while the I2C device names are hexadecimal, so
	   cpld_addr has to give the digits as they appear: 60 on bus 4 gives "4-0060". */
	if (vornp_file_read_int(&present,
				"/sys/bus/i2c/devices/%d-00%d/module_present_%d",
				accton_sfps.cpld_bus, accton_sfps.cpld_addr(port),
				port + 1) < 0) {
		ACC_ERROR("Unable to read present status from port(%d)\r\n", port);
		return VORNP_STATUS_E_INTERNAL;
	}
	/* The number in the file is passed on as it stands, so callers see it beside the negative
	   error statuses. */
	return present;
}

int vornp_sfpi_eeprom_read(int port, uint8_t data[256])
{
	int count = 0, rc = port_status(port);

	/* Tested before the port status, so a null buffer is reported as a parameter error even for a
	   port out of range. */
	if (!data)
		return VORNP_STATUS_E_PARAM;
	if (rc)
		return rc;
	memset(data, 0, EEPROM_SIZE);
	if (vornp_file_read(data, EEPROM_SIZE, &count,
			    "/sys/bus/i2c/devices/%d-0050/eeprom", port_bus(port)) < 0) {
		ACC_ERROR("Unable to read eeprom from port(%d)\r\n", port);
		return VORNP_STATUS_E_INTERNAL;
	}
	/* A short read counts as a failure, though the bytes that did arrive stay in the buffer; use
	   data only after a good status. */
	if (count != EEPROM_SIZE) {
		ACC_ERROR("Unable to read eeprom from port(%d), size is different!\r\n",
			  port);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}

/* The diagnostics page: the second 256 bytes of the module EEPROM. */
int vornp_sfpi_dom_read(int port, uint8_t data[256])
{
	int rc = port_status(port);

	if (!data)
		return VORNP_STATUS_E_PARAM;
	/* Ports below the range have their own status for this call; ports above it share the one of
	   the other calls. */
	if (port < accton_sfps.first_port)
		return accton_sfps.dom_below_status;
	if (rc)
		return rc;
	return vornp_board_eeprom_page_read(&ACC_LOG_OBJ, ACC_STR(BOARD_MODULE), port,
					    port_bus(port), EEPROM_SIZE, data);
}

/* Transfers on a port's bus; other ports are refused like a bad bus. */
int vornp_sfpi_dev_readb(int port, uint8_t devaddr, uint8_t addr)
{
	/* Whichever status the board gives for the port, all the transfer calls answer with
	   dev_bad_status. The check also has to come before port_bus, which indexes without one. */
	if (port_status(port))
		return accton_sfps.dev_bad_status;
	return vornp_i2c_readb(port_bus(port), devaddr, addr, VORNP_I2C_F_FORCE);
}

int vornp_sfpi_dev_writeb(int port, uint8_t devaddr, uint8_t addr, uint8_t value)
{
	if (port_status(port))
		return accton_sfps.dev_bad_status;
	return vornp_i2c_writeb(port_bus(port), devaddr, addr, value,
				VORNP_I2C_F_FORCE);
}

int vornp_sfpi_dev_readw(int port, uint8_t devaddr, uint8_t addr)
{
	if (port_status(port))
		return accton_sfps.dev_bad_status;
	return vornp_i2c_readw(port_bus(port), devaddr, addr, VORNP_I2C_F_FORCE);
}

int vornp_sfpi_dev_writew(int port, uint8_t devaddr, uint8_t addr, uint16_t value)
{
	if (port_status(port))
		return accton_sfps.dev_bad_status;
	return vornp_i2c_writew(port_bus(port), devaddr, addr, value,
				VORNP_I2C_F_FORCE);
}
