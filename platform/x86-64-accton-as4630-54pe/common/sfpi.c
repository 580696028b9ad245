/* AS4630-54 transceivers: the six uplink ports 48-53 on the board CPLD. */
#include "as4630.h"

#include <fcntl.h>
#include <unistd.h>

#define EEPROM_SIZE 256
#define SFF8636_TX_DISABLE_REG 86
#define MODULE_EEPROM_ADDR 0x50

#if AS4630_54TE
const int port_bus_index[NUM_OF_SFP_PORT] = { 18, 19, 20, 21, 22, 23 };
#define PORT_BUS(port) port_bus_index[(port) - FIRST_SFP_PORT]
/* What a call gives for a port below and above the uplinks. */
#define E_PORT_LOW VORNP_STATUS_E_INVALID
#define E_PORT_HIGH VORNP_STATUS_E_INVALID
#define E_PORT_OTHER VORNP_STATUS_E_INVALID
#define PRESENT_FMT "/sys/bus/i2c/devices/3-0060/module_present_%d"
#else
const int sfp_map_bus[NUM_OF_SFP_PORT] = { 18, 19, 20, 21, 22, 23 };
#define PORT_BUS(port) sfp_map_bus[(port) - FIRST_SFP_PORT]
#define E_PORT_LOW VORNP_STATUS_E_UNSUPPORTED
#define E_PORT_HIGH VORNP_STATUS_E_INTERNAL
#define E_PORT_OTHER VORNP_STATUS_E_UNSUPPORTED
#define PRESENT_FMT "/sys/bus/i2c/devices/%d-00%d/module_present_%d", 3, 60

int vornp_sfpi_map_bus_index(int index)
{
	if (index < 0 || index >= NUM_OF_SFP_PORT)
		return VORNP_STATUS_E_INTERNAL;
	return sfp_map_bus[index];
}
#endif

/* 0 for an uplink port, else the status the board gives for it. */
static int port_check(int port)
{
	if (port < FIRST_SFP_PORT)
		return E_PORT_LOW;
	if (port > LAST_SFP_PORT)
		return E_PORT_HIGH;
	return 0;
}

static int sfp_plus_port(int port)
{
	return port >= FIRST_SFP_PORT && port <= 51;
}

static int qsfp_port(int port)
{
	return port == 52 || port == 53;
}

int vornp_sfpi_init(void)
{
	return VORNP_STATUS_OK;
}

int vornp_sfpi_denit(void)
{
	return VORNP_STATUS_OK;
}

int vornp_sfpi_bitmap_get(kro_bitmap_t *bmap)
{
	if (!bmap || !bmap->words)
		return VORNP_STATUS_E_PARAM;
	for (int p = FIRST_SFP_PORT; p <= LAST_SFP_PORT; p++)
		accton_bitmap_set(bmap, p);
	return VORNP_STATUS_OK;
}

int vornp_sfpi_is_present(int port)
{
	int present, rc = port_check(port);

	if (rc)
		return rc;
	if (vornp_file_read_int(&present, PRESENT_FMT, port + 1) < 0) {
		ACC_ERROR("Unable to read present status from port(%d)\r\n", port);
		return VORNP_STATUS_E_INTERNAL;
	}
	return present;
}

#if AS4630_54TE
/* Parses the one hex byte of an all-port file; -1 open, -2 parse failure. */
static int read_hex_byte(const char *path, unsigned int *value)
{
	FILE *fp = accton_fopen(path, "r");
	int n;

	if (!fp)
		return -1;
	n = fscanf(fp, "%x", value);
	fclose(fp);
	return n == 1 ? 0 : -2;
}

int vornp_sfpi_presence_bitmap_get(kro_bitmap_t *dst)
{
	unsigned int v = 0;
	int rc;

	if (!dst || !dst->words)
		return VORNP_STATUS_E_PARAM;
	rc = read_hex_byte(CPLD_PATH "module_present_all", &v);
	if (rc == -1) {
		ACC_ERROR("Unable to open the module_present_all device file");
		return VORNP_STATUS_E_INTERNAL;
	}
	if (rc < 0) {
		ACC_ERROR("Unable to read the module_present_all device file");
		return VORNP_STATUS_E_INTERNAL;
	}
	accton_bitmap_apply(dst, (uint64_t)(v & 0x3f) << FIRST_SFP_PORT);
	return VORNP_STATUS_OK;
}

int vornp_sfpi_rx_los_bitmap_get(kro_bitmap_t *dst)
{
	unsigned int v = 0;
	int rc;

	if (!dst || !dst->words)
		return VORNP_STATUS_E_PARAM;
	rc = read_hex_byte(CPLD_PATH "module_rx_los_all", &v);
	if (rc == -1) {
		ACC_ERROR("Unable to open the module_rx_los_all device file");
		return VORNP_STATUS_E_INTERNAL;
	}
	if (rc < 0) {
		ACC_ERROR("Unable to read the module_rx_los_all device file");
		return VORNP_STATUS_E_INTERNAL;
	}
	memset(dst->words, 0, dst->word_count * sizeof(dst->words[0]));
	accton_bitmap_apply(dst, (uint64_t)(v & 0xf) << FIRST_SFP_PORT);
	return VORNP_STATUS_OK;
}
#else
int vornp_sfpi_presence_bitmap_get(kro_bitmap_t *dst)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}

/* The board gives no receive-loss summary; the SFP+ ports report loss. */
int vornp_sfpi_rx_los_bitmap_get(kro_bitmap_t *dst)
{
	if (!dst || !dst->words)
		return VORNP_STATUS_E_PARAM;
	accton_bitmap_apply(dst, (uint64_t)0xf << FIRST_SFP_PORT);
	return VORNP_STATUS_OK;
}
#endif

int vornp_sfpi_eeprom_read(int port, uint8_t data[256])
{
	int count = 0, rc = port_check(port);

	if (!data)
		return VORNP_STATUS_E_PARAM;
	if (rc)
		return rc;
	memset(data, 0, EEPROM_SIZE);
	if (vornp_file_read(data, EEPROM_SIZE, &count,
			    "/sys/bus/i2c/devices/%d-0050/eeprom", PORT_BUS(port)) < 0) {
		ACC_ERROR("Unable to read eeprom from port(%d)\r\n", port);
		return VORNP_STATUS_E_INTERNAL;
	}
	if (count != EEPROM_SIZE) {
		ACC_ERROR("Unable to read eeprom from port(%d), size is different!\r\n",
			  port);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}

int vornp_sfpi_dom_read(int port, uint8_t data[256])
{
	char path[64];
	int fd, rc = port_check(port);
	ssize_t n;

	if (!data)
		return VORNP_STATUS_E_PARAM;
	if (port < FIRST_SFP_PORT)
		return VORNP_STATUS_E_UNSUPPORTED;
	if (rc)
		return rc;
	snprintf(path, sizeof(path), "/sys/bus/i2c/devices/%d-0050/eeprom",
		 PORT_BUS(port));
	fd = accton_open(path, O_RDONLY);
	if (fd < 0) {
		ACC_ERROR("Unable to open the eeprom device file of port(%d)", port);
		return VORNP_STATUS_E_INTERNAL;
	}
	if (lseek(fd, EEPROM_SIZE, SEEK_SET) != EEPROM_SIZE) {
		ACC_ERROR("Unable to set the file position indicator of port(%d)",
			  port);
		close(fd);
		return VORNP_STATUS_E_INTERNAL;
	}
	n = read(fd, data, EEPROM_SIZE);
	close(fd);
	if (n != EEPROM_SIZE) {
		ACC_ERROR("Unable to read the module_eeprom device file of port(%d)",
			  port);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}

/* Transfers on a port's bus; other ports are refused like a bad bus. */
#if AS4630_54TE
#define DEV_PORT_ERROR VORNP_STATUS_E_INVALID
#else
#define DEV_PORT_ERROR VORNP_STATUS_E_INTERNAL
#endif

int vornp_sfpi_dev_readb(int port, uint8_t devaddr, uint8_t addr)
{
	if (port_check(port))
		return DEV_PORT_ERROR;
	return vornp_i2c_readb(PORT_BUS(port), devaddr, addr, VORNP_I2C_F_FORCE);
}

int vornp_sfpi_dev_writeb(int port, uint8_t devaddr, uint8_t addr, uint8_t value)
{
	if (port_check(port))
		return DEV_PORT_ERROR;
	return vornp_i2c_writeb(PORT_BUS(port), devaddr, addr, value,
				VORNP_I2C_F_FORCE);
}

int vornp_sfpi_dev_readw(int port, uint8_t devaddr, uint8_t addr)
{
	if (port_check(port))
		return DEV_PORT_ERROR;
	return vornp_i2c_readw(PORT_BUS(port), devaddr, addr, VORNP_I2C_F_FORCE);
}

int vornp_sfpi_dev_writew(int port, uint8_t devaddr, uint8_t addr, uint16_t value)
{
	if (port_check(port))
		return DEV_PORT_ERROR;
	return vornp_i2c_writew(PORT_BUS(port), devaddr, addr, value,
				VORNP_I2C_F_FORCE);
}

/* One CPLD signal of the uplinks: which control, which ports, its file. */
struct port_signal {
	int control;
	int qsfp;
	const char *node;
	const char *read_what;
	const char *write_what;
};

static const struct port_signal signals[] = {
	{ ACC_SFP_RESET, 1, "module_reset_", "reset", "write reset" },
	{ ACC_SFP_RX_LOS, 0, "module_rx_los_", "rx_loss", NULL },
	{ ACC_SFP_TX_FAULT, 0, "module_tx_fault_", "tx_fault", NULL },
	{ ACC_SFP_TX_DISABLE, 0, "module_tx_disable_", "tx_disabled",
	  "set tx_disable" },
	{ ACC_SFP_LP_MODE, 1, "module_lpmode_", "lpmode", "write lpmode" },
};

static const struct port_signal *port_signal_find(int port, int control)
{
	for (int i = 0; i < ACC_ARRAY_SIZE(signals); i++)
		if (signals[i].control == control &&
		    (signals[i].qsfp ? qsfp_port(port) : sfp_plus_port(port)))
			return &signals[i];
	return NULL;
}

int vornp_sfpi_control_set(int port, vornp_sfp_control_t control, int value)
{
	const struct port_signal *sig;

	if (control == ACC_SFP_TX_DISABLE && qsfp_port(port)) {
		if (vornp_sfpi_is_present(port) != 1)
			return VORNP_STATUS_E_INTERNAL;
		vornp_i2c_writeb(PORT_BUS(port), MODULE_EEPROM_ADDR,
				 SFF8636_TX_DISABLE_REG, value & 0xf,
				 VORNP_I2C_F_FORCE);
		return VORNP_STATUS_OK;
	}
	sig = port_signal_find(port, control);
	if (!sig || !sig->write_what) {
		if (control == ACC_SFP_TX_DISABLE)
			return E_PORT_OTHER;
		return VORNP_STATUS_E_UNSUPPORTED;
	}
	if (vornp_file_write_int(value, CPLD_PATH "%s%d", sig->node, port + 1) < 0) {
		ACC_ERROR("Unable to %s status to port(%d)\r\n", sig->write_what, port);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}

int vornp_sfpi_control_get(int port, vornp_sfp_control_t control, int *value)
{
	const struct port_signal *sig;
	int rc;

	if (!value)
		return VORNP_STATUS_E_PARAM;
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
	if (!sig) {
		if (control == ACC_SFP_TX_DISABLE)
			return E_PORT_OTHER;
		return VORNP_STATUS_E_UNSUPPORTED;
	}
	if (vornp_file_read_int(value, CPLD_PATH "%s%d", sig->node, port + 1) < 0) {
		ACC_ERROR("Unable to read %s status from port(%d)\r\n",
			  sig->read_what, port);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}
