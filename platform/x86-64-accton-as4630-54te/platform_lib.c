/* AS4630-54TE: power-supply attribute readers and model detection. */
#include "as4630.h"

/* Any id other than 1 selects the second supply, so callers check the range first. */
#define PSU_EEPROM_DIR(id) ((id) == 1 ? ACC_I2C_DEVICES "10-0050/" : ACC_I2C_DEVICES "11-0051/")
#define PSU_PMBUS_DIR(id) ((id) == 1 ? ACC_I2C_DEVICES "10-0058/" : ACC_I2C_DEVICES "11-0059/")

/* Every model name the driver reports has 13 characters. */
#define PSU_MODEL_MIN_LEN 13

/* Reads the model name from the EEPROM device into an allocated string, which is freed on each way
   out after the read. */
int get_psu_type(int id, char *modelname, int modelname_len)
{
	char *model = NULL;
	int len, type;

	if (id < 1 || id > PSU_COUNT)
		return PSU_TYPE_UNKNOWN;
	len = vornp_file_read_str(&model, "%s%s", PSU_EEPROM_DIR(id),
				  "psu_model_name");
	/* A shorter text cannot be compared in full, so the type is unknown and modelname is left
	   untouched. */
	if (len < PSU_MODEL_MIN_LEN || !model) {
		kro_free(model);
		return PSU_TYPE_UNKNOWN;
	}
	/* Two names are front to back; any other name of sufficient length counts as
	   PSU_TYPE_YM1151_B2F. */
	if (strncmp(model, "YM-1151F-A01R", 13) == 0)
		type = PSU_TYPE_YM1151F_F2B;
	else if (strncmp(model, "YM-1151D-A03R", 13) == 0)
		type = PSU_TYPE_YM1151D_F2B;
	else
		type = PSU_TYPE_YM1151_B2F;
	/* The name is copied whole or not at all: 13 characters need a buffer of at least 14. The type
	   is returned in both cases. */
	if (modelname && len < modelname_len)
		memcpy(modelname, model, len + 1);
	kro_free(model);
	return type;
}

int psu_pmbus_info_get(int id, const char *node, int *value)
{
	*value = 0;
	/* The value has been set to 0 by now, so a bad id leaves a defined result; value itself must
	   not be null. */
	if (id < 1 || id > PSU_COUNT)
		return VORNP_STATUS_E_INVALID;
	return vornp_file_read_int(value, "%s%s", PSU_PMBUS_DIR(id), node);
}

/* Copies an EEPROM text attribute; it must fit with its terminator. */
int get_psu_eeprom_str(int id, char *data_buf, int data_len,
		       const char *data_name)
{
	char *text = NULL;
	int len;

	if (!data_buf || id < 1 || id > PSU_COUNT)
		return VORNP_STATUS_E_INVALID;
	len = vornp_file_read_str(&text, "%s%s", PSU_EEPROM_DIR(id), data_name);
	if (len <= 0 || !text) {
		kro_free(text);
		return VORNP_STATUS_E_INTERNAL;
	}
	/* Equal lengths are refused too, as the terminator needs a byte: 18 characters need a data_len
	   of 19. */
	if (len >= data_len) {
		kro_free(text);
		return VORNP_STATUS_E_INVALID;
	}
	memcpy(data_buf, text, len + 1);
	kro_free(text);
	return VORNP_STATUS_OK;
}

uint32_t as4630_psu_fan_airflow(int type)
{
	switch (type) {
	case PSU_TYPE_YM1151D_F2B:
	case PSU_TYPE_YM1151F_F2B:
		return ACC_FAN_F2B;
	case PSU_TYPE_YM1151_B2F:
		return ACC_FAN_B2F;
	default:
		return 0;
	}
}

/* The supplies' fans follow their own control on this board. */
int as4630_psu_fan_duty_set(int pid, int duty)
{
	/* The duty is not written, and callers get an error status for both supplies. */
	return VORNP_STATUS_E_INVALID;
}
