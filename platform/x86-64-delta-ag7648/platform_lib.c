/* Delta AG7648 device table and the SMBus access by device name. */
#include <stdio.h>
#include <string.h>

#include "platform_lib.h"

/* Maps device names to bus and address, and offers SMBus access by those names to the fan, LED,
   supply and transceiver code. An access looks the name up in one table and passes the shared
   i2c_flag on to the core library. An unknown name gives -1, so callers need just one test for a
   negative result. The supply helpers build on this: they turn CPLD bits into yes or no answers,
   fetch raw PMBus words and convert them to thousandths. */
#define DEV(n, b, a) { n, b, a }
/* Port p sits on bus p + 9, so port 1 is on bus 10 and port 54 on bus 63. port_regs in the
   transceiver code computes the same bus and must change together with this. */
#define SFP(p) DEV("SFP" #p, (p) + 9, 0x50)
#define QSFP(p) DEV("QSFP" #p, (p) + 9, 0x50)

/* The lookup stops at the entry whose name is NULL, so new devices go before it. */
const i2c_device_t i2c_device_list[] = {
	DEV("RTC", 0, 0x69),
	DEV("CURT_MONTOR", 1, 0x40),
	DEV("TMP1_CLOSE_TO_CPU", 2, 0x4d),
	DEV("ID_EEPROM", 2, 0x53),
	DEV("SYSCPLD", 2, 0x31),
	DEV("MASTERCPLD", 2, 0x32),
	DEV("SLAVECPLD", 2, 0x33),
	DEV("TMP1_CLOSE_TO_MAC", 3, 0x4c),
	DEV("TMP2_CLOSE_TO_SFP_PLUS", 3, 0x4d),
	DEV("TMP3_CLOSE_TO_QSFP", 3, 0x4e),
	DEV("FAN1EEPROM", 3, 0x51),
	DEV("FAN2EEPROM", 3, 0x52),
	DEV("FAN3EEPROM", 3, 0x53),
	DEV("FANCTRL1", 3, 0x2a),
	DEV("FANCTRL2", 3, 0x29),
	SFP(1), SFP(2), SFP(3), SFP(4), SFP(5), SFP(6), SFP(7), SFP(8),
	SFP(9), SFP(10), SFP(11), SFP(12), SFP(13), SFP(14), SFP(15), SFP(16),
	SFP(17), SFP(18), SFP(19), SFP(20), SFP(21), SFP(22), SFP(23), SFP(24),
	SFP(25), SFP(26), SFP(27), SFP(28), SFP(29), SFP(30), SFP(31), SFP(32),
	SFP(33), SFP(34), SFP(35), SFP(36), SFP(37), SFP(38), SFP(39), SFP(40),
	SFP(41), SFP(42), SFP(43), SFP(44), SFP(45), SFP(46), SFP(47), SFP(48),
	QSFP(49), QSFP(50), QSFP(51), QSFP(52), QSFP(53), QSFP(54),
	DEV("PSU1_PMBUS", 6, 0x58),
	DEV("PSU2_PMBUS", 6, 0x59),
	DEV("PSU1_EEPROM", 6, 0x50),
	DEV("PSU2_EEPROM", 6, 0x51),
	DEV(NULL, -1, 0xff),
};

int i2c_flag = VORNP_I2C_F_FORCE;
/* Starts at zero. The transceiver bitmap calls refuse to work unless it is 1. */
int platform_id;

/* Compares whole names, case included, and returns a pointer into the static table, which the
   caller must not free. NULL stands for a null or unknown name. */
const i2c_device_t *i2c_dev_find_by_name(const char *name)
{
	const i2c_device_t *dev;

	if (!name)
		return NULL;
	for (dev = i2c_device_list; dev->name; dev++)
		if (strcmp(dev->name, name) == 0)
			return dev;
	return NULL;
}

int i2c_devname_read_byte(const char *name, int reg)
{
	const i2c_device_t *dev = i2c_dev_find_by_name(name);

	return dev ? vornp_i2c_readb(dev->bus, dev->addr, reg, i2c_flag) : -1;
}

/* Only the low eight bits of value are sent, so 0x1ff would be written as 0xff. */
int i2c_devname_write_byte(const char *name, int reg, int value)
{
	const i2c_device_t *dev = i2c_dev_find_by_name(name);

	return dev ? vornp_i2c_writeb(dev->bus, dev->addr, reg, (uint8_t)value,
				      i2c_flag) :
		     -1;
}

int i2c_devname_read_word(const char *name, int reg)
{
	const i2c_device_t *dev = i2c_dev_find_by_name(name);

	return dev ? vornp_i2c_readw(dev->bus, dev->addr, reg, i2c_flag) : -1;
}

int i2c_devname_write_word(const char *name, int reg, int value)
{
	const i2c_device_t *dev = i2c_dev_find_by_name(name);

	return dev ? vornp_i2c_writew(dev->bus, dev->addr, reg,
				      (uint16_t)value, i2c_flag) :
		     -1;
}

int i2c_devname_read_block(const char *name, int offset, uint8_t *buf, int len)
{
	const i2c_device_t *dev = i2c_dev_find_by_name(name);

	/* Rejects a negative length or null buffer before the bus is used. Note that the library call
	   takes length before buffer, unlike this function. */
	if (!dev || !buf || len < 0)
		return -1;
	return vornp_i2c_block_read(dev->bus, dev->addr, offset, len, buf,
				    i2c_flag);
}

int get_product_id(void)
{
	return 2;
}

/* Counts the six chassis fans and leaves out the two supply fans that NUM_FAN includes. */
int chassis_fan_count(void)
{
	return NUM_CHASSIS_FAN;
}

int chassis_led_count(void)
{
	return NUM_LED;
}

/* Leaves model untouched. The supply code reads the 0 as "not identified". */
int get_psu_type(int psu, char *model, int len)
{
	return 0; /* no supply model is known to this board */
}

/* Both signals read 1 when their bit is clear: "present" for an inserted
 * supply, "good" for one whose power is not good. */
int psu_status_info_get(int psu, const char *name)
{
	/* Indexed by supply number, with row 0 unused. A register value of 0x04 reports both supplies
	   as present, with "good" 0 for supply 1 (power is fine) and 1 for supply 2. */
	static const struct {
		int present_bit;
		int good_bit;
	} bits[NUM_PSU + 1] = { [1] = { 3, 2 }, [2] = { 7, 6 } };
	int reg, bit;

	if (psu < 1 || psu > NUM_PSU || !name)
		return -1;
	if (strcmp(name, "present") == 0)
		bit = bits[psu].present_bit;
	else if (strcmp(name, "good") == 0)
		bit = bits[psu].good_bit;
	else
		return -1;
	reg = i2c_devname_read_byte("MASTERCPLD", MASTER_PSU_REG);
	if (reg < 0)
		return -1;
	return (reg & (1 << bit)) ? 0 : 1;
}

int psu_value_info_get(int psu, const char *name)
{
	static const struct {
		const char *name;
		int command;
	} commands[] = {
		{ "vin", PMBUS_READ_VIN },   { "iin", PMBUS_READ_IIN },
		{ "vout", PMBUS_READ_VOUT }, { "iout", PMBUS_READ_IOUT },
		{ "pin", PMBUS_READ_PIN },
	};
	/* Output power is the default, so "pout" needs no table entry, and a null or unknown name also
	   reads it. */
	int command = PMBUS_READ_POUT;
	size_t i;

	for (i = 0; name && i < sizeof(commands) / sizeof(commands[0]); i++)
		if (strcmp(name, commands[i].name) == 0)
			command = commands[i].command;
	/* Any number other than 1 selects the second supply. The word is returned unscaled, or
	   negative on failure. */
	return i2c_devname_read_word(psu == 1 ? "PSU1_PMBUS" : "PSU2_PMBUS",
				     command);
}

/* PMBus linear format: 11-bit mantissa, 5-bit exponent whose top bit makes
 * it negative; the result is in thousandths. */
int ag7648_pmbus_linear(int word)
{
	/* Worked in 64 bits because 2047 * 1000 shifted by 15 exceeds 32 bits; the return clamps such
	   values. */
	long long mantissa = word & 0x7ff;
	int exponent = (word >> 11) & 0xf;
	long long value;

	if (word & 0x8000)
		value = mantissa * 1000 / (1LL << (16 - exponent));
	else
		value = (mantissa * 1000) << exponent;
	return value > INT32_MAX ? INT32_MAX : (int)value;
}

/* Covers both port kinds, 1 to 54, despite the SFP names. */
int ag7648_port_valid(int port)
{
	return port >= SFP_PORT_FIRST && port <= SFP_PORT_LAST;
}
