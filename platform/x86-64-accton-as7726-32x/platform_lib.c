/* AS7726-32X: the power-supply attribute readers and model detection. */
#include "platform_lib.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

/* Identifies the power supplies and gives access to their attributes, using one EEPROM and one
   PMBus directory for each. get_psu_type matches the model name from the EEPROM side, then reads
   the fan direction from the PMBus side to choose between the two types of that model. Ids start
   at 1 and the arrays at 0; the directory macros do not check, so the range test must come before
   they are used. */
static const char *const eeprom_dirs[2] = { ACC_I2C_DEVICES "50-0053/", ACC_I2C_DEVICES "49-0050/" };
static const char *const pmbus_dirs[2] = { ACC_I2C_DEVICES "50-005b/", ACC_I2C_DEVICES "49-0058/" };
/* Of a PSU id already checked. */
#define PSU_EEPROM_DIR(id) eeprom_dirs[(id) - 1]
#define PSU_PMBUS_DIR(id) pmbus_dirs[(id) - 1]

#define PSU_MODEL_READ_LEN 11
#define PSU_SERIAL_LEN 18
#define PSU_SERIAL_FIELD_SIZE 64

/* Returns 1 for a match, 0 for other text and -1 for a failed read. With three_bytes set the file
   must deliver exactly three bytes; otherwise the whole text is read and only its start compared,
   so a tail after the direction is accepted. */
static int psu_dir_matches(int id, int three_bytes, const char *dir)
{
	char path[96];
	char text[4] = { 0 };
	char *whole = NULL;
	int match = 0;

	snprintf(path, sizeof(path), "%spsu_fan_dir", PSU_PMBUS_DIR(id));
	if (three_bytes) {
		if (vornp_file_read_string(path, text, sizeof(text), 3) != 0)
			return -1;
		return strncmp(text, dir, 3) == 0;
	}
	if (vornp_file_read_str(&whole, "%s", path) < 0)
		return -1;
	match = whole && strncmp(whole, dir, 3) == 0;
	kro_free(whole);
	return match;
}

/* Type from the direction text: F2B gives f2b, B2F gives b2f, else 0. */
static int psu_type_by_dir(int id, int three_bytes, int f2b, int b2f)
{
	/* The test is for 1 because a failed read gives -1, which would otherwise count as true. The
	   file is read a second time when the first comparison does not match. */
	if (psu_dir_matches(id, three_bytes, "F2B") == 1)
		return f2b;
	if (psu_dir_matches(id, three_bytes, "B2F") == 1)
		return b2f;
	return PSU_TYPE_UNKNOWN;
}

static void copy_model(char *out, int out_len, const char *model, int n)
{
	if (!out || out_len <= 0)
		return;
	/* Keeps room for the terminator: 11 characters into a buffer of 8 become 7 and a null. */
	if (n > out_len - 1)
		n = out_len - 1;
	memcpy(out, model, n);
	out[n] = '\0';
}

int get_psu_type(int id, char *modelname, int modelname_len)
{
	char model[PSU_MODEL_READ_LEN + 1] = { 0 };
	int count = 0;

	if (id < 1 || id > PSU_COUNT)
		return PSU_TYPE_UNKNOWN;
	if (vornp_file_read((uint8_t *)model, PSU_MODEL_READ_LEN, &count,
			    "%spsu_model_name", PSU_EEPROM_DIR(id)) < 0)
		return PSU_TYPE_UNKNOWN;
	/* Keeps the terminator inside model, whose last index is 11. */
	if (count > PSU_MODEL_READ_LEN)
		count = PSU_MODEL_READ_LEN;
	model[count] = '\0';
	/* Removes a single trailing blank or line end, so "FSF045" read with a newline drops from 7
	   characters to 6. This matters below, where count decides how much of an FSF name is copied. */
	if (count > 0 && isspace((unsigned char)model[count - 1]))
		model[--count] = '\0';

	if (strncmp(model, "YM-2651Y", 8) == 0) {
		/* Only the eight compared characters are handed out, so any suffix in the EEPROM is left
		   off. */
		copy_model(modelname, modelname_len, model, 8);
		return psu_type_by_dir(id, 1, PSU_TYPE_AC_YM2651Y_F2B,
				       PSU_TYPE_AC_YM2651Y_B2F);
	}
	if (strncmp(model, "YM-2651V", 8) == 0) {
		copy_model(modelname, modelname_len, model, 8);
		return psu_type_by_dir(id, 1, PSU_TYPE_DC_YM2651V_F2B,
				       PSU_TYPE_DC_YM2651V_B2F);
	}
	if (strncmp(model, "FSF019", 6) == 0 || strncmp(model, "FSF045", 6) == 0) {
		copy_model(modelname, modelname_len, model, count);
		return psu_type_by_dir(id, 0, PSU_TYPE_AC_FSF_F2B,
				       PSU_TYPE_AC_FSF_B2F);
	}
	/* For an unrecognised model modelname is not written, so a caller should prepare it
	   beforehand. */
	return PSU_TYPE_UNKNOWN;
}

int psu_status_info_get(int id, const char *node, int *value)
{
	return accton_psu_attr_read(eeprom_dirs, id, node, value);
}

int psu_pmbus_info_get(int id, const char *node, int *value)
{
	return accton_psu_attr_read(pmbus_dirs, id, node, value);
}

int psu_pmbus_info_set(int id, const char *node, int value)
{
	return accton_psu_attr_write(pmbus_dirs, id, node, value);
}

/* The serial needs 18 characters and its terminator. */
int psu_pmbus_serial_number_get(int id, char *serial, int serial_len)
{
	/* Has no room for a terminator; it is added in serial after the copy. */
	char buf[PSU_SERIAL_LEN] = { 0 };
	int count = 0;

	if (!serial || serial_len < PSU_SERIAL_LEN + 1)
		return VORNP_STATUS_E_PARAM;
	if (id < 1 || id > PSU_COUNT)
		return VORNP_STATUS_E_INVALID;
	/* A serial shorter than 18 bytes is treated as a failed read, and serial is then left
	   unwritten. */
	if (vornp_file_read((uint8_t *)buf, PSU_SERIAL_LEN, &count,
			    "%spsu_mfr_serial", PSU_PMBUS_DIR(id)) < 0 ||
	    count < PSU_SERIAL_LEN)
		return VORNP_STATUS_E_INTERNAL;
	memcpy(serial, buf, PSU_SERIAL_LEN);
	serial[PSU_SERIAL_LEN] = '\0';
	return VORNP_STATUS_OK;
}

int psu_acbel_serial_number_get(int id, char *serial)
{
	char *text = NULL;
	int len;

	if (!serial)
		return VORNP_STATUS_E_PARAM;
	if (id < 1 || id > PSU_COUNT)
		return VORNP_STATUS_E_INVALID;
	len = vornp_file_read_str(&text, "%spsu_serial_number",
				  PSU_EEPROM_DIR(id));
	if (len <= 0 || !text) {
		kro_free(text);
		return VORNP_STATUS_E_INTERNAL;
	}
	/* There is no length parameter, so the caller's buffer must hold 64 bytes; a longer text is
	   cut to 63 characters. */
	copy_model(serial, PSU_SERIAL_FIELD_SIZE, text, len);
	kro_free(text);
	return VORNP_STATUS_OK;
}
