/* AS7726-32X transceivers: 34 ports, signals on the port CPLD 11-0060. */
#include "platform_lib.h"

/* Maps the 34 ports to their I2C buses and serves presence, receive loss and the control signals
   from a single port CPLD. The bitmap functions read five hex bytes, one bit for each port, and
   touch the caller's bitmap only after a complete read. Controls are limited to ports 32 and 33,
   which are handed to the shared signal helpers. */
#define PORT_CPLD_PATH ACC_I2C_DEVICES "11-0060/"
#define FIRST_SFP_PLUS_PORT 32

/* Indexed by port and not in bus order: port 4 is on bus 26 and port 5 on bus 25, and the SFP+
   ports 32 and 33 use buses 15 and 16. */
const int sfp_map_bus[NUM_OF_SFP_PORT] = {
	21, 22, 23, 24, 26, 25, 28, 27, 17, 18, 19, 20,
	29, 30, 31, 32, 33, 34, 35, 36, 45, 46, 47, 48,
	37, 38, 39, 40, 41, 42, 43, 44, 15, 16,
};

static int valid_port(int port)
{
	return port >= 0 && port < NUM_OF_SFP_PORT;
}

static int sfp_plus_port(int port)
{
	return port >= FIRST_SFP_PLUS_PORT && port < NUM_OF_SFP_PORT;
}

static int port_cpld_addr(int port)
{
	/* One CPLD serves all ports, so the port does not matter. */
	return PORT_CPLD_ADDR;
}

const struct accton_sfp_board accton_sfps = {
	.first_port = 0,
	.last_port = NUM_OF_SFP_PORT - 1,
	.bus = sfp_map_bus,
	.cpld_bus = PORT_CPLD_BUS,
	.cpld_addr = port_cpld_addr,
	.below_status = VORNP_STATUS_E_INTERNAL,
	.above_status = VORNP_STATUS_E_INTERNAL,
	.dom_below_status = VORNP_STATUS_E_INTERNAL,
	.dev_bad_status = VORNP_STATUS_E_INTERNAL,
};

int vornp_sfpi_map_bus_index(int port)
{
	/* The check guards the table index; a caller must tell the error status from a bus number. */
	if (!valid_port(port))
		return VORNP_STATUS_E_INTERNAL;
	return sfp_map_bus[port];
}

int vornp_sfpi_presence_bitmap_get(kro_bitmap_t *dst)
{
	char path[128];
	unsigned int b[5] = { 0 };
	int rc;

	if (!dst || !dst->words)
		return VORNP_STATUS_E_PARAM;
	snprintf(path, sizeof(path),
		 "/sys/bus/i2c/devices/%d-00%d/module_present_all",
		 PORT_CPLD_BUS, PORT_CPLD_ADDR);
	rc = accton_hex_bytes_read(path, b, 5);
	/* -1 means the file did not open; any other negative value means fewer bytes than asked for. */
	if (rc == -1) {
		ACC_ERROR("Unable to open the module_present_all device file of CPLD3.");
		return VORNP_STATUS_E_INTERNAL;
	}
	if (rc < 0) {
		ACC_ERROR("Unable to read all fields the module_present_all device file of CPLD3.");
		return VORNP_STATUS_E_INTERNAL;
	}
	/* The fifth byte begins at bit 32, so its two lowest bits are ports 32 and 33. */
	accton_bitmap_apply(dst, accton_bytes_value(b, 5));
	return VORNP_STATUS_OK;
}

int vornp_sfpi_rx_los_bitmap_get(kro_bitmap_t *dst)
{
	unsigned int b[5] = { 0 };
	int rc;

	if (!dst || !dst->words)
		return VORNP_STATUS_E_PARAM;
	/* All five bytes must be readable, although only the last one is kept below. */
	rc = accton_hex_bytes_read(PORT_CPLD_PATH "module_rx_los_all", b, 5);
	if (rc == -1) {
		ACC_ERROR("Unable to open the module_rx_los_all device file of CPLD(0x%d)",
			  PORT_CPLD_ADDR);
		return VORNP_STATUS_E_INTERNAL;
	}
	if (rc < 0) {
		ACC_ERROR("Unable to read all fields from the module_rx_los_all device file of CPLD(0x%d)",
			  PORT_CPLD_ADDR);
		return VORNP_STATUS_E_INTERNAL;
	}
	/* The QSFP ports have no receive-loss signal; they report loss. */
	b[0] = b[1] = b[2] = b[3] = 0xff;
	/* With b[4] at 0x01 the value is 0x1ffffffff: loss on ports 0-32 and none on port 33. */
	accton_bitmap_apply(dst, accton_bytes_value(b, 5));
	return VORNP_STATUS_OK;
}

/* The SFP+ ports carry the signals; only the transmitter can be set. */
int vornp_sfpi_control_set(int port, vornp_sfp_control_t control, int value)
{
	if (control != ACC_SFP_TX_DISABLE || !sfp_plus_port(port))
		return VORNP_STATUS_E_UNSUPPORTED;
	return accton_sfp_signal_write(accton_sfp_signal(control, 0), PORT_CPLD_PATH,
				       port, value);
}

int vornp_sfpi_control_get(int port, vornp_sfp_control_t control, int *value)
{
	const struct accton_sfp_signal *sig = accton_sfp_signal(control, 0);

	/* Port and signal are checked before value, so an unsupported request gets the same answer
	   with or without a place for the result. */
	if (!sfp_plus_port(port) || !sig)
		return VORNP_STATUS_E_UNSUPPORTED;
	if (!value)
		return VORNP_STATUS_E_PARAM;
	return accton_sfp_signal_read(sig, PORT_CPLD_PATH, port, value);
}
