/* Questone 2A transceivers: presence from the FPGA port attributes,
 * EEPROMs on the FPGA's I2C buses. */
#include <fcntl.h>
#include <unistd.h>

#include "platform_lib.h"

#define EEPROM_DIR "/sys/bus/i2c/devices/"

VORNP_BOARD_NO_OP(vornp_sfpi_init, void)
VORNP_BOARD_NO_OP(vornp_sfpi_denit, void)

int vornp_sfpi_bitmap_get(vornp_sfp_bitmap_t *bmap)
{
	int port;

	if (!bmap)
		return VORNP_STATUS_E_PARAM;
	if (bmap->words && bmap->word_count > 0)
		memset(bmap->words, 0, sizeof(*bmap->words) * bmap->word_count);
	for (port = 0; port < NUM_PORT; port++)
		kro_bitmap_bit_set(bmap, port);
	return 0;
}

/* 1 present, 0 empty, -1 unreadable; port counted from 0. */
static int port_present(int port)
{
	int value;

	if (vornp_file_read_int(&value, "%s",
				cel_questone_2a_sfp_qsfp_get_port_path(port + 1)) < 0)
		return -1;
	return value == 0;
}

int vornp_sfpi_is_present(int port)
{
	int present;

	if (port < 0 || port >= NUM_PORT)
		return VORNP_STATUS_E_INVALID;
	present = port_present(port);
	if (present < 0) {
		if (port < NUM_SFP)
			QS2A_LOG_ERROR("Unable to read present status from sfp port(%d)\r\n",
				       port + 1);
		else
			QS2A_LOG_ERROR("Unable to read present status from qsfp port(%d)\r\n",
				       port + 1 - NUM_SFP);
		return VORNP_STATUS_E_INTERNAL;
	}
	return present;
}

int vornp_sfpi_presence_bitmap_get(vornp_sfp_bitmap_t *dst)
{
	int port, present;

	if (!dst)
		return VORNP_STATUS_E_PARAM;
	/* Every port that can be read gets its bit; one that cannot keeps
	 * the caller's. */
	for (port = 0; port < NUM_PORT; port++) {
		present = port_present(port);
		if (present == 1)
			kro_bitmap_bit_set(dst, port);
		else if (present == 0)
			kro_bitmap_bit_clr(dst, port);
	}
	return 0;
}

int vornp_sfpi_rx_los_bitmap_get(vornp_sfp_bitmap_t *dst)
{
	return 0;
}

int vornp_sfpi_eeprom_read(int port, uint8_t data[256])
{
	ssize_t got = -1;
	int fd;

	if (!data)
		return VORNP_STATUS_E_PARAM;
	memset(data, 0, 256);
	if (port < 0 || port >= NUM_PORT) {
		QS2A_LOG_ERROR("Number of port config is mismatch port(%d)\r\n",
			       port + 1);
	} else {
		fd = vornp_file_open(O_RDONLY, 0, "%s/%d-0050/eeprom",
				     EEPROM_DIR, port + 2);
		if (fd >= 0) {
			got = read(fd, data, 256);
			close(fd);
		}
	}
	if (got != 256) {
		/* No part of a short read is handed out. */
		memset(data, 0, 256);
		QS2A_LOG_ERROR("Unable to read eeprom from port(%d)\r\n", port);
		return VORNP_STATUS_E_INTERNAL;
	}
	return 0;
}
