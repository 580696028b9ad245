/* AS4630-54 transceivers: the six uplink ports 48-53 on the board CPLD. */
#include "as4630.h"

#define SFF8636_TX_DISABLE_REG 86
#define MODULE_EEPROM_ADDR 0x50

#if AS4630_54TE
/* I2C bus of each uplink port, indexed by port - 48: port 50 is on bus 20. */
const int port_bus_index[NUM_OF_SFP_PORT] = { 18, 19, 20, 21, 22, 23 };
/* Makes no range check, so the port must already be known to lie in 48 to 53. */
#define PORT_BUS(port) port_bus_index[(port) - FIRST_SFP_PORT]
#else
/* I2C bus of each uplink port, indexed by port - 48: port 52 is on bus 22. */
const int sfp_map_bus[NUM_OF_SFP_PORT] = { 18, 19, 20, 21, 22, 23 };
#define PORT_BUS(port) sfp_map_bus[(port) - FIRST_SFP_PORT]

int vornp_sfpi_map_bus_index(int index)
{
	/* The index counts from 0 to 5; a port number such as 48 is refused. */
	if (index < 0 || index >= NUM_OF_SFP_PORT)
		return VORNP_STATUS_E_INTERNAL;
	return sfp_map_bus[index];
}
#endif

static int port_cpld_addr(int port)
{
	return 60;
}

/* The bus field points at the first element of the bus map, so the shared code can index the whole
   map. The status fields differ because the two libraries answer a port outside the range with
   different codes. */
const struct accton_sfp_board accton_sfps = {
	.first_port = FIRST_SFP_PORT,
	.last_port = LAST_SFP_PORT,
	.bus = &PORT_BUS(FIRST_SFP_PORT),
	.cpld_bus = 3,
	.cpld_addr = port_cpld_addr,
#if AS4630_54TE
	.below_status = VORNP_STATUS_E_INVALID,
	.above_status = VORNP_STATUS_E_INVALID,
	.dev_bad_status = VORNP_STATUS_E_INVALID,
#else
	.below_status = VORNP_STATUS_E_UNSUPPORTED,
	.above_status = VORNP_STATUS_E_INTERNAL,
	.dev_bad_status = VORNP_STATUS_E_INTERNAL,
#endif
	.dom_below_status = VORNP_STATUS_E_UNSUPPORTED,
};

/* What control calls give for another port: as the board's low ports. */
#define E_PORT_OTHER accton_sfps.below_status

/* Ports 48 to 51 have their control signals on the CPLD. */
static int sfp_plus_port(int port)
{
	return port >= FIRST_SFP_PORT && port <= 51;
}

/* Ports 52 and 53 take transmit disable through the module's own register instead of the CPLD. */
static int qsfp_port(int port)
{
	return port == 52 || port == 53;
}

#if AS4630_54TE
int vornp_sfpi_presence_bitmap_get(kro_bitmap_t *dst)
{
	unsigned int v = 0;
	int rc;

	if (!dst || !dst->words)
		return VORNP_STATUS_E_PARAM;
	rc = accton_hex_bytes_read(CPLD_PATH "module_present_all", &v, 1);
	/* A result of -1 means the file did not open, another negative one that it was not read; the
	   caller gets the same status for both, and only the log differs. */
	if (rc == -1) {
		ACC_ERROR("Unable to open the module_present_all device file");
		return VORNP_STATUS_E_INTERNAL;
	}
	if (rc < 0) {
		ACC_ERROR("Unable to read the module_present_all device file");
		return VORNP_STATUS_E_INTERNAL;
	}
	/* Bit 0 is port 48 and the mask keeps six ports: 0x21 marks ports 48 and 53. The cast must
	   come before the shift, as a 32-bit value cannot be shifted by 48. */
	accton_bitmap_apply(dst, (uint64_t)(v & 0x3f) << FIRST_SFP_PORT);
	return VORNP_STATUS_OK;
}

int vornp_sfpi_rx_los_bitmap_get(kro_bitmap_t *dst)
{
	unsigned int v = 0;
	int rc;

	if (!dst || !dst->words)
		return VORNP_STATUS_E_PARAM;
	rc = accton_hex_bytes_read(CPLD_PATH "module_rx_los_all", &v, 1);
	if (rc == -1) {
		ACC_ERROR("Unable to open the module_rx_los_all device file");
		return VORNP_STATUS_E_INTERNAL;
	}
	if (rc < 0) {
		ACC_ERROR("Unable to read the module_rx_los_all device file");
		return VORNP_STATUS_E_INTERNAL;
	}
	/* Clears the caller's bitmap first, after the reads have succeeded, so a failure leaves it as
	   it was. */
	memset(dst->words, 0, dst->word_count * sizeof(dst->words[0]));
	/* Four bits only, for the SFP+ ports 48 to 51; the QSFP ports have no bit here. */
	accton_bitmap_apply(dst, (uint64_t)(v & 0xf) << FIRST_SFP_PORT);
	return VORNP_STATUS_OK;
}
#else
VORNP_BOARD_UNSUPPORTED(vornp_sfpi_presence_bitmap_get, kro_bitmap_t *dst)

/* The board gives no receive-loss summary; the SFP+ ports report loss. */
int vornp_sfpi_rx_los_bitmap_get(kro_bitmap_t *dst)
{
	if (!dst || !dst->words)
		return VORNP_STATUS_E_PARAM;
	/* A fixed mask with no hardware access: bits 48 to 51 are marked. */
	accton_bitmap_apply(dst, (uint64_t)0xf << FIRST_SFP_PORT);
	return VORNP_STATUS_OK;
}
#endif

/* The signal of a control on an uplink port; NULL if it has none. */
static const struct accton_sfp_signal *port_signal_find(int port, int control)
{
	/* The second argument tells the lookup whether the port is a QSFP one, as the two kinds have
	   separate signals. */
	if (sfp_plus_port(port))
		return accton_sfp_signal(control, 0);
	if (qsfp_port(port))
		return accton_sfp_signal(control, 1);
	return NULL;
}

/* Transmit disable on a QSFP port goes to the module over I2C; other controls are looked up as
   CPLD signals and written through their attribute files. */
int vornp_sfpi_control_set(int port, vornp_sfp_control_t control, int value)
{
	const struct accton_sfp_signal *sig;

	/* The register is in the module, so there must be one in the port before the bus is used. */
	if (control == ACC_SFP_TX_DISABLE && qsfp_port(port)) {
		if (vornp_sfpi_is_present(port) != 1)
			return VORNP_STATUS_E_INTERNAL;
		/* One bit for each of the four lanes: 0x1 disables the first lane, 0xf all four, and 0
		   enables them all. */
		vornp_i2c_writeb(PORT_BUS(port), MODULE_EEPROM_ADDR,
				 SFF8636_TX_DISABLE_REG, value & 0xf,
				 VORNP_I2C_F_FORCE);
		return VORNP_STATUS_OK;
	}
	sig = port_signal_find(port, control);
	/* A signal without write_what can be read but not set. */
	if (!sig || !sig->write_what) {
		if (control == ACC_SFP_TX_DISABLE)
			return E_PORT_OTHER;
		return VORNP_STATUS_E_UNSUPPORTED;
	}
	return accton_sfp_signal_write(sig, CPLD_PATH, port, value);
}

int vornp_sfpi_control_get(int port, vornp_sfp_control_t control, int *value)
{
	const struct accton_sfp_signal *sig;
	int rc;

	if (!value)
		return VORNP_STATUS_E_PARAM;
	/* Mirrors the set path: the QSFP value comes from the module's register, as a lane mask rather
	   than 0 or 1. */
	if (control == ACC_SFP_TX_DISABLE && qsfp_port(port)) {
		if (vornp_sfpi_is_present(port) != 1)
			return VORNP_STATUS_E_INTERNAL;
		rc = vornp_i2c_readb(PORT_BUS(port), MODULE_EEPROM_ADDR,
				     SFF8636_TX_DISABLE_REG, VORNP_I2C_F_FORCE);
		/* A failed transfer is not a register value. */
		if (rc < 0)
			return rc;
		*value = rc;
		return VORNP_STATUS_OK;
	}
	sig = port_signal_find(port, control);
	/* Unlike the set path this does not ask for write_what, so read-only signals pass. */
	if (!sig) {
		if (control == ACC_SFP_TX_DISABLE)
			return E_PORT_OTHER;
		return VORNP_STATUS_E_UNSUPPORTED;
	}
	return accton_sfp_signal_read(sig, CPLD_PATH, port, value);
}
