/* Delta AG5648 access layer: CPLD register window, attribute files and
 * SMBus transfers, serialised within the process. */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform_lib.h"

/* mutex guards one attribute file or one SMBus transfer with its channel
 * selection; mutex1 guards one CPLD addr/data pair. mutex1 nests inside. */
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
/* The order is mutex, then mutex1, as bus_select runs with mutex held. Taking them the other way
   round could deadlock. Neither is recursive, so code holding mutex must not call the locking read
   and write functions. */
static pthread_mutex_t mutex1 = PTHREAD_MUTEX_INITIALIZER;

/* Returns the number of bytes read, or -1 on failure and also for an empty file. One byte of size
   is kept for the terminator, so a size of 1 leaves no room for text. */
static int read_text(const char *path, char *buf, int size)
{
	int count = 0;

	if (size <= 1)
		return -1;
	if (vornp_file_read((uint8_t *)buf, size - 1, &count, "%s", path) < 0 ||
	    count <= 0)
		return -1;
	buf[count] = '\0';
	return count;
}

/* The caller holds mutex1 until its data access is done; another select in between would redirect
   that access to a different register. */
static int cpld_select_reg(const char *dir, int reg)
{
	char text[3];

	snprintf(text, sizeof(text), "%02x", reg & 0xff);
	return vornp_file_write((uint8_t *)text, 2, "%s/addr", dir) < 0 ? -1 :
									  0;
}

/* Returns 0 to 255, or -1 if the select, the read or the parse fails. */
int dni_lock_cpld_read_attribute(const char *dir, int reg)
{
	char path[256];
	char data[11];
	unsigned int value;
	int rv = -1;

	snprintf(path, sizeof(path), "%s/data", dir);
	pthread_mutex_lock(&mutex1);
	/* The select must come first, as it decides what data shows. Limiting the value to one byte
	   keeps a register value from being mistaken for the -1 of a failure. */
	if (cpld_select_reg(dir, reg) == 0 &&
	    read_text(path, data, sizeof(data)) > 0 &&
	    sscanf(data, "%x", &value) == 1 && value <= 0xff)
		rv = (int)value;
	pthread_mutex_unlock(&mutex1);
	return rv;
}

int dni_lock_cpld_write_attribute(const char *dir, int reg, int value)
{
	char text[3];
	int rv = -1;

	/* The mask keeps the text at two hex digits, which is what the buffer and the write length
	   allow. */
	snprintf(text, sizeof(text), "%02x", value & 0xff);
	pthread_mutex_lock(&mutex1);
	if (cpld_select_reg(dir, reg) == 0 &&
	    vornp_file_write((uint8_t *)text, 2, "%s/data", dir) == 0)
		rv = 0;
	pthread_mutex_unlock(&mutex1);
	return rv;
}

/* Called with mutex held, so that the channel stays selected until the caller's transfer is over.
   A null sel means that no channel has to be switched. */
static void bus_select(const dni_bus_select_t *sel)
{
	char dir[128];

	if (!sel)
		return;
	/* Bus 2 with address 0x35 becomes 2-0035 under the I2C device directory. */
	snprintf(dir, sizeof(dir), "%s/%d-%04x", I2C_DEVICES, sel->bus,
		 sel->cpld_addr);
	dni_lock_cpld_write_attribute(dir, sel->reg, sel->val);
}

/* The probes treat a negative result as no answer and any other as the value read. */
int dni_i2c_lock_read(dni_bus_select_t *sel, dni_i2c_dev_t *dev)
{
	int rv;

	if (!dev)
		return VORNP_STATUS_E_PARAM;
	pthread_mutex_lock(&mutex);
	bus_select(sel);
	if (dev->size == 1)
		rv = vornp_i2c_readb(dev->bus, dev->addr, dev->reg, dev->flags);
	else
		rv = vornp_i2c_readw(dev->bus, dev->addr, dev->reg, dev->flags);
	pthread_mutex_unlock(&mutex);
	return rv;
}

int dni_i2c_lock_write(dni_bus_select_t *sel, dni_i2c_dev_t *dev)
{
	if (!dev)
		return VORNP_STATUS_E_PARAM;
	pthread_mutex_lock(&mutex);
	bus_select(sel);
	/* The size also picks the data member: data_8 for a byte, data_16 for a word. */
	if (dev->size == 1)
		vornp_i2c_writeb(dev->bus, dev->addr, dev->reg, dev->data_8,
				 dev->flags);
	else
		vornp_i2c_writew(dev->bus, dev->addr, dev->reg, dev->data_16,
				 dev->flags);
	pthread_mutex_unlock(&mutex);
	return 0;
}

/* Stores through value only on success, so on failure the caller's variable keeps what it held. */
static int read_decimal(dni_bus_select_t *sel, const char *path, int *value)
{
	char text[DNI_ATTR_TEXT_LEN + 1];
	char *end;
	long parsed;
	int rv = VORNP_STATUS_E_INTERNAL;

	pthread_mutex_lock(&mutex);
	bus_select(sel);
	if (read_text(path, text, sizeof(text)) > 0) {
		parsed = strtol(text, &end, 10);
		/* Text without a number (an error report of the driver) is
		 * no reading. */
		if (end != text) {
			*value = (int)parsed;
			rv = 0;
		}
	}
	pthread_mutex_unlock(&mutex);
	return rv;
}

int ag5648_read_decimal(const char *path, int *value)
{
	return read_decimal(NULL, path, value);
}

/* Failure and a stored -1 look the same here. Where the difference matters, ag5648_read_decimal
   reports the status separately. */
int dni_i2c_lock_read_attribute(dni_bus_select_t *sel, const char *path)
{
	int value;

	return read_decimal(sel, path, &value) == 0 ? value : -1;
}

int dni_i2c_lock_write_attribute(dni_bus_select_t *sel, const char *text,
				 const char *path)
{
	/* The write always covers all ten bytes: "40" goes out as two digits and eight zero bytes.
	   Longer text is cut at ten characters without a terminator. */
	char data[DNI_ATTR_TEXT_LEN] = { 0 };
	int rv;

	/* The decimal text, padded with zero bytes to the attribute's size. */
	memcpy(data, text, strnlen(text, sizeof(data)));
	pthread_mutex_lock(&mutex);
	bus_select(sel);
	rv = vornp_file_write((uint8_t *)data, sizeof(data), "%s", path) == 0 ?
		     0 :
		     -1;
	pthread_mutex_unlock(&mutex);
	return rv;
}

int dni_i2c_read_attribute_binary(const char *path, char *buf, int size,
				  int expected)
{
	return vornp_board_attr_read_binary(path, buf, size, expected);
}

int dni_i2c_read_attribute_string(const char *path, char *buf, int len,
				  int expected)
{
	return vornp_board_attr_read_string(path, buf, len, expected);
}

/* A return of 0 means only that the arguments were valid. An attribute that could not be read is
   reported as -1 in value, so callers have to test the value itself. */
int dni_psu_pmbus_info_get(int psu, const char *attr, int *value)
{
	char path[128];

	if (!value || !attr || psu < 1 || psu > NUM_PSU)
		return VORNP_STATUS_E_INVALID;
	snprintf(path, sizeof(path), "%s/%s",
		 psu == 1 ? PSU1_PMBUS : PSU2_PMBUS, attr);
	*value = dni_i2c_lock_read_attribute(NULL, path);
	return 0;
}

/* Front controller fan k and rear controller fan k sit in tray k. */
int ag5648_chassis_fan_rpm(int fan, int *rpm)
{
	char path[128];
	int value;

	if (fan < 1 || fan > NUM_CHASSIS_FAN)
		return VORNP_STATUS_E_INVALID;
	/* Fan 7 is fan3_input of the rear controller. */
	snprintf(path, sizeof(path), "%s/fan%d_input",
		 fan <= NUM_FAN_TRAY ? FAN_CTRL_FRONT : FAN_CTRL_REAR,
		 (fan - 1) % NUM_FAN_TRAY + 1);
	/* Negative speeds count as failures, so callers get 0 or more. FAN_SPEED_STOPPED is passed on
	   as it is, and callers must treat it as halted. */
	if (ag5648_read_decimal(path, &value) < 0 || value < 0)
		return VORNP_STATUS_E_INTERNAL;
	*rpm = value;
	return 0;
}

static int rotor_turning(int fan)
{
	int rpm;

	/* A rotor that cannot be read is not known to turn. */
	if (ag5648_chassis_fan_rpm(fan, &rpm) < 0)
		return 0;
	return rpm != 0 && rpm != FAN_SPEED_STOPPED;
}

/* Counts trays, not rotors: a tray with one halted rotor adds nothing. The result runs from 0 to
   NUM_FAN_TRAY. */
int dni_fan_speed_good(void)
{
	int tray, good = 0;

	for (tray = 1; tray <= NUM_FAN_TRAY; tray++)
		if (rotor_turning(tray) && rotor_turning(tray + NUM_FAN_TRAY))
			good++;
	return good;
}

/* Any result of 0 or more means the tray is there; the byte itself does not matter to the callers. */
int ag5648_fan_tray_probe(int tray)
{
	dni_i2c_dev_t dev = { .bus = FAN_TRAY_BUS,
			      .size = 1,
			      .addr = FAN_TRAY_ADDR_BASE + tray,
			      .reg = 0,
			      .flags = VORNP_I2C_F_FORCE };

	return dni_i2c_lock_read(NULL, &dev);
}

/* The addresses run against the numbering: supply 1 is at 0x51, supply 2 at 0x50. The byte read is
   returned, and the LED code compares it with 1. */
int ag5648_psu_eeprom_probe(int psu)
{
	dni_i2c_dev_t dev = { .bus = PSU_BUS,
			      .size = 1,
			      .addr = psu == 1 ? PSU1_EEPROM_ADDR :
						 PSU2_EEPROM_ADDR,
			      .reg = 0,
			      .flags = VORNP_I2C_F_FORCE };

	return dni_i2c_lock_read(NULL, &dev);
}

int ag5648_write_decimal(const char *path, int value)
{
	char text[16];

	snprintf(text, sizeof(text), "%d", value);
	return dni_i2c_lock_write_attribute(NULL, text, path);
}

int ag5648_get_respond_reg(void)
{
	return MASTER_CPLD_RESPOND_REG;
}

int ag5648_get_respond_val(int port)
{
	/* One cleared bit picks the QSFP port: 49 gives 0xfe and 54 gives 0xdf. Within 49-54 port % 8
	   runs from 1 to 6, so the shift cannot go negative. */
	if (port >= QSFP_PORT_FIRST && port <= SFP_PORT_LAST)
		return 0xff & ~(1 << ((port % 8) - 1));
	return 0xff;
}

int ag5648_eeprom_read(int port, int offset, uint8_t *buf)
{
	if (!buf)
		return VORNP_STATUS_E_PARAM;
	/* Any other number would name the EEPROM of an unrelated bus. */
	if (port < SFP_PORT_FIRST || port > SFP_PORT_LAST)
		return VORNP_STATUS_E_INVALID;
	/* The respond register has to name the port before its EEPROM is read. */
	dni_lock_cpld_write_attribute(MASTER_CPLD, ag5648_get_respond_reg(),
				      ag5648_get_respond_val(port));
	/* The caller's buffer must hold 256 bytes; it is cleared before the read is tried. */
	memset(buf, 0, 256);
	return vornp_board_eeprom_page_read(&__kro_log_x86_64_delta_ag5648__,
					    AG5648_MODULE, port, port + 9, offset, buf);
}

/* Returns the step number, 1 to 5, besides the duty. Limits are inclusive: 50 degrees gives 40
   percent and step 1, 51 gives 60 percent and step 2, 66 gives 100 percent and step 5. */
int decide_percentage(int *percentage, int temp)
{
	/* Rows must stay in ascending order, since the first limit that is not exceeded wins. */
	static const struct {
		int max_temp;
		int percentage;
	} steps[] = { { 50, 40 }, { 55, 60 }, { 60, 80 }, { 65, 90 } };
	size_t i;

	for (i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
		if (temp <= steps[i].max_temp) {
			*percentage = steps[i].percentage;
			return (int)i + 1;
		}
	}
	*percentage = 100;
	/* One more than the number of rows, so it has to change together with the table. */
	return 5;
}
