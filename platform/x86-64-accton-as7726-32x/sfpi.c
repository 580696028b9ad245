/* AS7726-32X transceivers: 34 ports, signals on the port CPLD 11-0060. */
#include "platform_lib.h"

#include <fcntl.h>
#include <unistd.h>

#define PORT_CPLD_PATH ACC_I2C_DEVICES "11-0060/"
#define EEPROM_SIZE 256
#define FIRST_SFP_PLUS_PORT 32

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

int vornp_sfpi_init(void)
{
	return VORNP_STATUS_OK;
}

int vornp_sfpi_denit(void)
{
	return VORNP_STATUS_OK;
}

int vornp_sfpi_map_bus_index(int port)
{
	if (!valid_port(port))
		return VORNP_STATUS_E_INTERNAL;
	return sfp_map_bus[port];
}

int vornp_sfpi_bitmap_get(kro_bitmap_t *bmap)
{
	if (!bmap || !bmap->words)
		return VORNP_STATUS_E_PARAM;
	for (int p = 0; p < NUM_OF_SFP_PORT; p++)
		accton_bitmap_set(bmap, p);
	return VORNP_STATUS_OK;
}

int vornp_sfpi_is_present(int port)
{
	int present;

	if (!valid_port(port))
		return VORNP_STATUS_E_INTERNAL;
	if (vornp_file_read_int(&present,
				"/sys/bus/i2c/devices/%d-00%d/module_present_%d",
				PORT_CPLD_BUS, PORT_CPLD_ADDR, port + 1) < 0) {
		ACC_ERROR("Unable to read present status from port(%d)\r\n", port);
		return VORNP_STATUS_E_INTERNAL;
	}
	return present;
}

/* Reads five blank-separated hex bytes; -1 on open failure, -2 on parse. */
static int read_five_bytes(const char *path, unsigned int b[5])
{
	FILE *fp = accton_fopen(path, "r");
	int n;

	if (!fp)
		return -1;
	n = fscanf(fp, "%x %x %x %x %x", &b[0], &b[1], &b[2], &b[3], &b[4]);
	fclose(fp);
	return n == 5 ? 0 : -2;
}

static uint64_t five_bytes_value(const unsigned int b[5])
{
	return (uint64_t)(b[0] & 0xff) | (uint64_t)(b[1] & 0xff) << 8 |
	       (uint64_t)(b[2] & 0xff) << 16 | (uint64_t)(b[3] & 0xff) << 24 |
	       (uint64_t)(b[4] & 0xff) << 32;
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
	rc = read_five_bytes(path, b);
	if (rc == -1) {
		ACC_ERROR("Unable to open the module_present_all device file of CPLD3.");
		return VORNP_STATUS_E_INTERNAL;
	}
	if (rc < 0) {
		ACC_ERROR("Unable to read all fields the module_present_all device file of CPLD3.");
		return VORNP_STATUS_E_INTERNAL;
	}
	accton_bitmap_apply(dst, five_bytes_value(b));
	return VORNP_STATUS_OK;
}

int vornp_sfpi_rx_los_bitmap_get(kro_bitmap_t *dst)
{
	unsigned int b[5] = { 0 };
	int rc;

	if (!dst || !dst->words)
		return VORNP_STATUS_E_PARAM;
	rc = read_five_bytes(PORT_CPLD_PATH "module_rx_los_all", b);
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
	accton_bitmap_apply(dst, five_bytes_value(b));
	return VORNP_STATUS_OK;
}

int vornp_sfpi_eeprom_read(int port, uint8_t data[256])
{
	int count = 0;

	if (!data)
		return VORNP_STATUS_E_PARAM;
	if (!valid_port(port))
		return VORNP_STATUS_E_INTERNAL;
	memset(data, 0, EEPROM_SIZE);
	if (vornp_file_read(data, EEPROM_SIZE, &count,
			    "/sys/bus/i2c/devices/%d-0050/eeprom",
			    sfp_map_bus[port]) < 0) {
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
	int fd;
	ssize_t n;

	if (!data)
		return VORNP_STATUS_E_PARAM;
	if (!valid_port(port))
		return VORNP_STATUS_E_INTERNAL;
	snprintf(path, sizeof(path), "/sys/bus/i2c/devices/%d-0050/eeprom",
		 sfp_map_bus[port]);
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

int vornp_sfpi_dev_readb(int port, uint8_t devaddr, uint8_t addr)
{
	int bus = vornp_sfpi_map_bus_index(port);

	if (bus < 0)
		return bus;
	return vornp_i2c_readb(bus, devaddr, addr, VORNP_I2C_F_FORCE);
}

int vornp_sfpi_dev_writeb(int port, uint8_t devaddr, uint8_t addr, uint8_t value)
{
	int bus = vornp_sfpi_map_bus_index(port);

	if (bus < 0)
		return bus;
	return vornp_i2c_writeb(bus, devaddr, addr, value, VORNP_I2C_F_FORCE);
}

int vornp_sfpi_dev_readw(int port, uint8_t devaddr, uint8_t addr)
{
	int bus = vornp_sfpi_map_bus_index(port);

	if (bus < 0)
		return bus;
	return vornp_i2c_readw(bus, devaddr, addr, VORNP_I2C_F_FORCE);
}

int vornp_sfpi_dev_writew(int port, uint8_t devaddr, uint8_t addr, uint16_t value)
{
	int bus = vornp_sfpi_map_bus_index(port);

	if (bus < 0)
		return bus;
	return vornp_i2c_writew(bus, devaddr, addr, value, VORNP_I2C_F_FORCE);
}

int vornp_sfpi_control_set(int port, vornp_sfp_control_t control, int value)
{
	if (control != ACC_SFP_TX_DISABLE || !sfp_plus_port(port))
		return VORNP_STATUS_E_UNSUPPORTED;
	if (vornp_file_write_int(value, PORT_CPLD_PATH "module_tx_disable_%d",
				 port + 1) < 0) {
		ACC_ERROR("Unable to set tx_disable status to port(%d)\r\n", port);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}

int vornp_sfpi_control_get(int port, vornp_sfp_control_t control, int *value)
{
	static const struct {
		vornp_sfp_control_t control;
		const char *node;
		const char *what;
	} signals[] = {
		{ ACC_SFP_RX_LOS, "module_rx_los_", "rx_loss" },
		{ ACC_SFP_TX_FAULT, "module_tx_fault_", "tx_fault" },
		{ ACC_SFP_TX_DISABLE, "module_tx_disable_", "tx_disabled" },
	};

	if (!sfp_plus_port(port))
		return VORNP_STATUS_E_UNSUPPORTED;
	for (int i = 0; i < ACC_ARRAY_SIZE(signals); i++) {
		if (signals[i].control != control)
			continue;
		if (!value)
			return VORNP_STATUS_E_PARAM;
		if (vornp_file_read_int(value, PORT_CPLD_PATH "%s%d",
					signals[i].node, port + 1) < 0) {
			ACC_ERROR("Unable to read %s status from port(%d)\r\n",
				  signals[i].what, port);
			return VORNP_STATUS_E_INTERNAL;
		}
		return VORNP_STATUS_OK;
	}
	return VORNP_STATUS_E_UNSUPPORTED;
}
