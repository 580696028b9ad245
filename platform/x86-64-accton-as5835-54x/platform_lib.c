/* AS5835-54X: power-supply EEPROM and PMBus attribute readers. */
#include "platform_lib.h"

/* Reads each supply's identity text from its EEPROM directory and exchanges integers with its
   PMBus directory. The model name settles the type, except that a YM-1401A also needs its fan
   direction file. The directory macros treat every id other than 1 as supply 2, so the public
   functions check the range first. */
#define PSU_EEPROM_DIR(id) ((id) == 1 ? ACC_I2C_DEVICES "11-0050/" : ACC_I2C_DEVICES "12-0053/")
#define PSU_PMBUS_DIR(id) ((id) == 1 ? ACC_I2C_DEVICES "11-0058/" : ACC_I2C_DEVICES "12-005b/")

#define PSU_MODEL_MAX 11
#define PSU_SERIAL_MAX 18

static int psu_ym1401_fan_dir_type(int id)
{
	char *dir = NULL;
	int len, type = PSU_TYPE_UNKNOWN;

	len = vornp_file_read_str(&dir, "%spsu_fan_dir", PSU_EEPROM_DIR(id));
	/* Any text of one to three characters other than B2F counts as F2B; an empty or longer one
	   leaves the type unknown. */
	if (len >= 1 && len <= 3 && dir)
		type = strcmp(dir, "B2F") == 0 ? PSU_TYPE_AC_B2F : PSU_TYPE_AC_F2B;
	kro_free(dir);
	return type;
}

int get_psu_type(int id, char *modelname)
{
	char *model = NULL;
	int len, type = PSU_TYPE_UNKNOWN;

	if (id < 1 || id > PSU_COUNT)
		return PSU_TYPE_UNKNOWN;
	len = vornp_file_read_str(&model, "%spsu_model_name", PSU_EEPROM_DIR(id));
	if (len <= 0 || len > PSU_MODEL_MAX || !model) {
		kro_free(model);
		return PSU_TYPE_UNKNOWN;
	}
	/* The extra byte is the terminator, so modelname needs 12 bytes. The copy comes before the
	   comparisons, so an unrecognised model's name still reaches the caller. */
	if (modelname)
		memcpy(modelname, model, len + 1);

	if (strncmp(model, "YM-1401A", 8) == 0)
		type = psu_ym1401_fan_dir_type(id);
	else if (strncmp(model, "DPS400AB33A", 11) == 0)
		type = PSU_TYPE_AC_F2B;
	else if (strncmp(model, "DPS400AB34A", 11) == 0)
		type = PSU_TYPE_AC_B2F;
	kro_free(model);
	return type;
}

int get_psu_serial_number(int id, char *serial)
{
	char *text = NULL;
	int len;

	if (!serial || id < 1 || id > PSU_COUNT)
		return VORNP_STATUS_E_INVALID;
	len = vornp_file_read_str(&text, "%spsu_serial_number", PSU_EEPROM_DIR(id));
	if (len < 1 || len > PSU_SERIAL_MAX || !text) {
		kro_free(text);
		return VORNP_STATUS_E_INVALID;
	}
	/* The length was limited to 18 above, so with the terminator serial needs at most 19 bytes. */
	memcpy(serial, text, len + 1);
	kro_free(text);
	return VORNP_STATUS_OK;
}

int psu_ym1401_pmbus_info_get(int id, const char *node, int *value)
{
	*value = 0;
	if (id < 1 || id > PSU_COUNT)
		return VORNP_STATUS_E_INVALID;
	if (vornp_file_read_int(value, "%s%s", PSU_PMBUS_DIR(id), node) < 0) {
		*value = 0;
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}

int psu_ym1401_pmbus_info_set(int id, const char *node, int value)
{
	if (id < 1 || id > PSU_COUNT)
		return VORNP_STATUS_E_UNSUPPORTED;
	if (vornp_file_write_int(value, "%s%s", PSU_PMBUS_DIR(id), node) < 0) {
		ACC_ERROR("Unable to write data to file (%s%s)\r\n",
			  PSU_PMBUS_DIR(id), node);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}
