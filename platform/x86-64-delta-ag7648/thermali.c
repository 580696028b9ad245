/* Delta AG7648 thermal sensors: four board sensors read as files, one in
 * each power supply read over PMBus. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform_lib.h"

/* The designated index makes a row's place in the table equal its sensor number, which the file
   table and the PSU arithmetic below rely on. */
#define THERMAL_ROW(i, desc, parent_id)                                       \
	[i] = VORNP_BOARD_THERMAL_ROW_T(i, desc, parent_id, VORNP_BOARD_THRESHOLDS_DEFAULT)

static const vornp_thermal_info_t tinfo[NUM_THERMAL + 1] = {
	[0] = { .hdr = { .id = 0 } },
	THERMAL_ROW(1, "Thermal Sensor 1- close to cpu", 0),
	THERMAL_ROW(2, "Thermal Sensor 1- close to mac", 0),
	THERMAL_ROW(3, "Thermal Sensor 2- close to sfp+ phy", 0),
	THERMAL_ROW(4, "Thermal Sensor 2- close to qsfp phy", 0),
	THERMAL_ROW(5, "PSU-1 Thermal Sensor 1", VORNP_PSU_ID_CREATE(1)),
	THERMAL_ROW(6, "PSU-2 Thermal Sensor 1", VORNP_PSU_ID_CREATE(2)),
};

static const char *const sensor_files[NUM_BOARD_THERMAL + 1] = {
	[1] = I2C_DEVICES "/2-004d/hwmon/hwmon1/temp1_input",
	[2] = I2C_DEVICES "/3-004c/hwmon/hwmon2/temp1_input",
	[3] = I2C_DEVICES "/3-004d/hwmon/hwmon3/temp1_input",
	[4] = I2C_DEVICES "/3-004e/hwmon/hwmon4/temp1_input",
};

VORNP_BOARD_NO_OP(vornp_thermali_init, void)

static int read_board_sensor(int index, int *mcelsius)
{
	uint8_t text[11];
	char *end;
	long value;
	int count = 0;

	if (vornp_file_read(text, 10, &count, "%s", sensor_files[index]) < 0 ||
	    count <= 0)
		return VORNP_STATUS_E_INTERNAL;
	/* At most 10 of the 11 bytes are asked for, so the terminator fits even at count 10. */
	text[count] = '\0';
	value = strtol((char *)text, &end, 10);
	/* strtol leaves end at the start when it finds no digits; without this check such text would
	   read as 0 degrees. */
	if (end == (char *)text)
		return VORNP_STATUS_E_INTERNAL;
	*mcelsius = (int)value;
	return 0;
}

int vornp_thermali_info_get(vornp_oid_t id, vornp_thermal_info_t *info)
{
	int index = vornp_board_thermal_row(id, tinfo, NUM_THERMAL, info);
	int psu, word;

	if (index < 0)
		return index;

	if (index <= NUM_BOARD_THERMAL) {
		/* An unreadable sensor must not pass for 0 degrees. */
		if (read_board_sensor(index, &info->mcelsius) < 0) {
			AG7648_LOG_ERROR("Unable to read thermal sensor(%d)\r\n",
					 index);
			return VORNP_STATUS_E_INTERNAL;
		}
		return 0;
	}

	/* Supplies follow the four board sensors: index 5 gives supply 1 and index 6 gives supply 2. */
	psu = index - NUM_BOARD_THERMAL;
	if (psu_status_info_get(psu, "present") != 1) {
		/* A missing supply is a successful answer with the present bit cleared, and its PMBus is
		   not read. */
		info->status &= ~VORNP_THERMAL_STATUS_PRESENT;
		return 0;
	}
	if (psu_status_info_get(psu, "good") != 0) {
		info->status |= VORNP_THERMAL_STATUS_FAILED;
		return 0;
	}
	word = i2c_devname_read_word(psu == 1 ? "PSU1_PMBUS" : "PSU2_PMBUS",
				     PMBUS_READ_TEMPERATURE_1);
	/* Checked before the conversion, which would turn a failed read's negative code into a
	   temperature. */
	if (word < 0)
		return VORNP_STATUS_E_INVALID;
	info->mcelsius = ag7648_pmbus_linear(word);
	return 0;
}
