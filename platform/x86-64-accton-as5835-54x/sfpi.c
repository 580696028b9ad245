/* AS5835-54X transceivers: ports 0-37 on CPLD 3-0061, 38-53 on 3-0062. */
#include "platform_lib.h"

/* Tells the shared transceiver code which I2C bus and CPLD serve a port, and builds the presence
   and receive-loss bitmaps from the hex bytes of both CPLDs. Both bitmap functions finish their
   reads before they apply anything, so a failed read leaves the caller's bitmap alone. The control
   functions accept ports 0-47, choose the CPLD directory by port and leave the access to the
   shared signal helpers. */
#define FIRST_CPLD3_PORT 38
#define NUM_OF_SFP_PLUS_PORT 48

/* Indexed by port. The last six entries are not in bus order: port 50 is on bus 26 and port 53 on
   bus 27. */
const int sfp_map[NUM_OF_SFP_PORT] = {
	42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55,
	56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69,
	70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83,
	84, 85, 86, 87, 88, 89, 28, 29, 26, 30, 31, 27,
};

static int port_cpld_addr(int port)
{
	/* These are the address digits written as decimal numbers, so that a %d after "-00" yields
	   names such as 3-0061. */
	return port < FIRST_CPLD3_PORT ? 61 : 62;
}

const struct accton_sfp_board accton_sfps = {
	.first_port = 0,
	.last_port = NUM_OF_SFP_PORT - 1,
	.bus = sfp_map,
	.cpld_bus = 3,
	.cpld_addr = port_cpld_addr,
	.below_status = VORNP_STATUS_E_INTERNAL,
	.above_status = VORNP_STATUS_E_INTERNAL,
	.dom_below_status = VORNP_STATUS_E_INTERNAL,
	.dev_bad_status = VORNP_STATUS_E_INTERNAL,
};

/* Ports 0-37 of the first CPLD's five bytes; its last byte holds six. */
static uint64_t cpld2_value(const unsigned int a[5])
{
	/* Bits 6 and 7 of the last byte would land on ports 38 and 39, which belong to the second
	   CPLD, so the mask drops them. The cast comes before the shift because moving a 32-bit value
	   by 32 is undefined. */
	return accton_bytes_value(a, 4) | (uint64_t)(a[4] & 0x3f) << 32;
}

int vornp_sfpi_presence_bitmap_get(kro_bitmap_t *dst)
{
	unsigned int a[5] = { 0 }, c[2] = { 0 };
	char path[2][96];
	int rc;

	if (!dst || !dst->words)
		return VORNP_STATUS_E_PARAM;
	for (int i = 0; i < 2; i++)
		snprintf(path[i], sizeof(path[i]),
			 "/sys/bus/i2c/devices/%d-00%d/module_present_all", 3,
			 61 + i);
	/* The second file is read only if the first succeeded, so one rc serves both: -1 means a file
	   did not open, any other negative value an incomplete read. */
	rc = accton_hex_bytes_read(path[0], a, 5);
	if (rc == 0)
		rc = accton_hex_bytes_read(path[1], c, 2);
	if (rc == -1) {
		ACC_ERROR("Unable to open the module_present_all device file of CPLD.");
		return VORNP_STATUS_E_INTERNAL;
	}
	if (rc < 0) {
		ACC_ERROR("Unable to read all fields the module_present_all device file of CPLD.");
		return VORNP_STATUS_E_INTERNAL;
	}
	/* The second CPLD's bytes follow the 38 ports of the first: c[0] fills ports 38-45 and c[1]
	   ports 46-53. A c[1] of 0x01 therefore sets bit 46. */
	accton_bitmap_apply(dst, cpld2_value(a) | (uint64_t)(c[0] & 0xff) << 38 |
					 (uint64_t)(c[1] & 0xff) << 46);
	return VORNP_STATUS_OK;
}

int vornp_sfpi_rx_los_bitmap_get(kro_bitmap_t *dst)
{
	static const struct {
		const char *path;
		int cpld;
		int count;
	} files[2] = {
		{ "/sys/bus/i2c/devices/3-0061/module_rx_los_all", 61, 5 },
		{ "/sys/bus/i2c/devices/3-0062/module_rx_los_all", 62, 2 },
	};
	unsigned int b[2][5] = { { 0 } };

	if (!dst || !dst->words)
		return VORNP_STATUS_E_PARAM;
	for (int i = 0; i < 2; i++) {
		int rc = accton_hex_bytes_read(files[i].path, b[i], files[i].count);

		if (rc == -1) {
			ACC_ERROR("Unable to open the module_rx_los_all device file of CPLD(0x%d)",
				  files[i].cpld);
			return VORNP_STATUS_E_INTERNAL;
		}
		if (rc < 0) {
			ACC_ERROR("Unable to read all fields from the module_rx_los_all device file of CPLD(0x%d)",
				  files[i].cpld);
			return VORNP_STATUS_E_INTERNAL;
		}
	}
	/* Only two bits of the last byte are used, for ports 46 and 47, so ports 48-53 contribute 0
	   here, unlike in the presence bitmap. */
	accton_bitmap_apply(dst, cpld2_value(b[0]) |
					 (uint64_t)(b[1][0] & 0xff) << 38 |
					 (uint64_t)(b[1][1] & 0x3) << 46);
	return VORNP_STATUS_OK;
}

static const char *port_cpld_dir(int port)
{
	return port < FIRST_CPLD3_PORT ? ACC_I2C_DEVICES "3-0061/" :
					 ACC_I2C_DEVICES "3-0062/";
}

/* The SFP+ ports carry the signals; only the transmitter can be set. */
int vornp_sfpi_control_set(int port, vornp_sfp_control_t control, int value)
{
	if (control != ACC_SFP_TX_DISABLE || port < 0 ||
	    port >= NUM_OF_SFP_PLUS_PORT)
		return VORNP_STATUS_E_UNSUPPORTED;
	return accton_sfp_signal_write(accton_sfp_signal(control, 0),
				       port_cpld_dir(port), port, value);
}

int vornp_sfpi_control_get(int port, vornp_sfp_control_t control, int *value)
{
	const struct accton_sfp_signal *sig = accton_sfp_signal(control, 0);

	/* A control without a matching signal leaves sig null and is reported as unsupported, before
	   value is looked at. */
	if (port < 0 || port >= NUM_OF_SFP_PLUS_PORT || !sig)
		return VORNP_STATUS_E_UNSUPPORTED;
	if (!value)
		return VORNP_STATUS_E_PARAM;
	return accton_sfp_signal_read(sig, port_cpld_dir(port), port, value);
}
