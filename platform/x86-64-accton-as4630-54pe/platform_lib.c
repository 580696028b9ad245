/* AS4630-54PE: power-supply attribute readers and model detection. */
#include "as4630.h"

#include <ctype.h>

/* Index 0 belongs to PSU 1. The shared attribute functions get the whole array and the id, while
   the macros below subtract 1 themselves. */
static const char *const eeprom_dirs[2] = { ACC_I2C_DEVICES "10-0050/", ACC_I2C_DEVICES "11-0051/" };
static const char *const pmbus_dirs[2] = { ACC_I2C_DEVICES "10-0058/", ACC_I2C_DEVICES "11-0059/" };
/* Of a PSU id already checked. */
#define PSU_EEPROM_DIR(id) eeprom_dirs[(id) - 1]
#define PSU_PMBUS_DIR(id) pmbus_dirs[(id) - 1]

/* One byte more than the longest name compared, the ten characters of YPEB1200AM. */
#define PSU_MODEL_READ_LEN 11
#define PSU_SERIAL_LEN 18

/* Reads the model text over PMBus, trims it and matches its beginning against the table. The name
   buffer is optional; a failed read or an unlisted model gives PSU_TYPE_UNKNOWN. */
int get_psu_type(int id, char *modelname, int modelname_len)
{
	static const struct {
		const char *model;
		int compared;
		int type;
	} models[] = {
		{ "FSH082", 6, PSU_TYPE_FSH082 },
		{ "YM-2651Y", 8, PSU_TYPE_YM2651Y },
		{ "YPEB1200AM", 10, PSU_TYPE_YPEB1200AM },
	};
	/* One byte longer than the read, so the terminator still fits when count is 11. */
	char model[PSU_MODEL_READ_LEN + 1] = { 0 };
	int count = 0;

	/* Done before the first check, so the caller finds an empty name whenever the type is unknown. */
	if (modelname && modelname_len > 0)
		memset(modelname, 0, modelname_len);
	if (id < 1 || id > PSU_COUNT)
		return PSU_TYPE_UNKNOWN;
	if (vornp_file_read((uint8_t *)model, PSU_MODEL_READ_LEN, &count,
			    "%spsu_mfr_model", PSU_PMBUS_DIR(id)) < 0)
		return PSU_TYPE_UNKNOWN;
	/* Keeps the terminator below inside the array, whatever count was reported. */
	if (count > PSU_MODEL_READ_LEN)
		count = PSU_MODEL_READ_LEN;
	model[count] = '\0';
	/* Removes the line end and padding: YM-2651Y with a newline goes from 9 characters to 8. */
	while (count > 0 && isspace((unsigned char)model[count - 1]))
		model[--count] = '\0';

	for (int i = 0; i < ACC_ARRAY_SIZE(models); i++) {
		int n;

		/* Compares only the first characters, so text after the model name does not prevent a
		   match. */
		if (strncmp(model, models[i].model, models[i].compared) != 0)
			continue;
		/* FSH082 units carry more text after the model name. */
		n = models[i].type == PSU_TYPE_FSH082 ? models[i].compared : count;
		if (modelname && modelname_len > 0) {
			/* Shortens the name to leave the last byte at the zero set by memset: a buffer of 8
			   gets at most 7 characters. */
			if (n > modelname_len - 1)
				n = modelname_len - 1;
			memcpy(modelname, model, n);
		}
		return models[i].type;
	}
	return PSU_TYPE_UNKNOWN;
}

/* Status attributes are in the directory of the EEPROM device, the readings in that of the PMBus
   device. */
int psu_status_info_get(int id, const char *node, int *value)
{
	return accton_psu_attr_read(eeprom_dirs, id, node, value);
}

int psu_pmbus_info_get(int id, const char *node, int *value)
{
	return accton_psu_attr_read(pmbus_dirs, id, node, value);
}

int psu_ym2651y_pmbus_info_get(int id, const char *node, int *value)
{
	/* The same read as for the other models. */
	return psu_pmbus_info_get(id, node, value);
}

int psu_ym2651y_pmbus_info_set(int id, const char *node, int value)
{
	return accton_psu_attr_write(pmbus_dirs, id, node, value);
}

/* The EEPROM holds 18 serial characters and a line end. */
int psu_serial_number_get(int id, char *serial, int serial_len)
{
	char buf[PSU_SERIAL_LEN + 1] = { 0 };
	char path[128];

	/* The caller's buffer needs 19 bytes, 18 characters and the terminator; a smaller one is
	   refused rather than given a cut serial. */
	if (!serial || serial_len < PSU_SERIAL_LEN + 1)
		return VORNP_STATUS_E_PARAM;
	if (id < 1 || id > PSU_COUNT)
		return VORNP_STATUS_E_INVALID;
	snprintf(path, sizeof(path), "%spsu_serial_number", PSU_EEPROM_DIR(id));
	/* Reads into a local buffer, so the caller's serial stays untouched on failure. The 19th byte
	   is the line end, which the copy leaves out. */
	if (vornp_file_read_binary(path, buf, PSU_SERIAL_LEN + 1,
				   PSU_SERIAL_LEN + 1) < 0)
		return VORNP_STATUS_E_INTERNAL;
	memcpy(serial, buf, PSU_SERIAL_LEN);
	serial[PSU_SERIAL_LEN] = '\0';
	return VORNP_STATUS_OK;
}

uint32_t as4630_psu_fan_airflow(int type)
{
	/* Each known model blows back to front; 0 means that the airflow is not known. */
	return type != PSU_TYPE_UNKNOWN ? ACC_FAN_B2F : 0;
}

int as4630_psu_fan_duty_set(int pid, int duty)
{
	/* The pid is the supply's number, 1 or 2, not a fan id. */
	return psu_ym2651y_pmbus_info_set(pid, "psu_fan_duty_cycle_percentage",
					  duty);
}
