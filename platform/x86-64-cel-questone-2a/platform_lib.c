/* Questone 2A baseboard CPLD registers (through the getreg attribute) and
 * the port attribute files. */
#include <stdlib.h>

#include "platform_lib.h"

/* Reads baseboard CPLD registers through shell commands and builds port attribute paths. The
   command and path buffers are shared by all calls, so calls that use the same buffer must not
   overlap. */
uint8_t psu_status;
char command[256];
FILE *fp; /* kept for the core library's view; the runner does the I/O */

/* Returned to callers directly, so the next path request overwrites it. */
static char port_path[100];

/* LEDs 3 and 4 share the register that get_psu_status also reads. */
static const int led_registers[NUM_LED + 1] = {
	[1] = 0xA162, [2] = 0xA163, [3] = 0xA160, [4] = 0xA160,
	[5] = 0xA141, [6] = 0xA145, [7] = 0xA14D, [8] = 0xA151,
};

int read_register(int reg)
{
	/* Room for the commands in the 256-byte command buffer. */
	char getreg[200];
	char *out = NULL;
	unsigned int value;
	int rv;

	if (!vornp_path_resolve(SYS_CPLD_DIR "getreg", getreg, sizeof(getreg)))
		return -1;
	/* The register number must be written first, because reading the same file afterwards returns
	   that register's value. */
	snprintf(command, sizeof(command), "echo 0x%x >  %s", reg & 0xffff,
		 getreg);
	if (vornp_shell_run(command) == -1) {
		printf("Failed : Can't specify CPLD register");
		return -1;
	}
	snprintf(command, sizeof(command), "cat %s", getreg);
	rv = vornp_shell_capture(command, &out);
	if (rv == -1) {
		printf("Failed : Can't open sysfs");
		kro_free(out);
		return -1;
	}
	/* Parsed as hexadecimal and cut to 8 bits, so a good value is 0 to 255 and cannot be mistaken
	   for -1. */
	rv = (out && sscanf(out, "%x", &value) == 1) ? (int)(value & 0xff) : -1;
	kro_free(out);
	return rv;
}

int get_led_status(int led)
{
	if (led < 1 || led > NUM_LED)
		return -1;
	return read_register(led_registers[led]);
}

/* Both PSUs return the same whole register; the caller picks the bits for its PSU. */
int get_psu_status(int psu)
{
	if (psu != 1 && psu != 2)
		return -1;
	return read_register(CPLD_PSU_REG);
}

int read_device_node_binary(const char *path, char *buf, int size,
			    int expected)
{
	return vornp_board_attr_read_binary(path, buf, size, expected);
}

int read_device_node_string(const char *path, char *buf, int len,
			    int expected)
{
	return vornp_board_attr_read_string(path, buf, len, expected);
}

/* Ports above 48 restart at QSFP1, so port 50 gives QSFP2. A port out of range is logged and
   returns an empty string, not NULL. */
char *cel_questone_2a_sfp_qsfp_get_port_path(int port)
{
	port_path[0] = '\0';
	if (port >= 1 && port <= NUM_SFP)
		snprintf(port_path, sizeof(port_path), "%sSFF/SFP%d/sfp_modabs",
			 PORT_ATTR_DIR, port);
	else if (port > NUM_SFP && port <= NUM_PORT)
		snprintf(port_path, sizeof(port_path),
			 "%sSFF/QSFP%d/qsfp_modprs", PORT_ATTR_DIR,
			 port - NUM_SFP);
	else
		QS2A_LOG_ERROR("Number of port config is mismatch port(%d)\r\n",
			       port);
	return port_path;
}
