/* Identity of the AS4630-54TE library. */
#pragma once

#define BOARD_MODULE_UPPER X86_64_ACCTON_AS4630_54TE
#define BOARD_PLATFORM_NAME "x86-64-accton-as4630-54te-r0"
/* Picks the TE branches in the shared sources of common. */
#define AS4630_54TE 1

/* The ending of each name is the airflow that as4630_psu_fan_airflow reports. */
enum as4630te_psu_type {
	PSU_TYPE_UNKNOWN,
	PSU_TYPE_YM1151D_F2B,
	PSU_TYPE_YM1151_B2F,
	PSU_TYPE_YM1151F_F2B,
};

/* Indexed by port - 48; defined in common/sfpi.c. */
extern const int port_bus_index[6];

ACC_API int get_psu_type(int id, char *modelname, int modelname_len);
int psu_pmbus_info_get(int id, const char *node, int *value);
int get_psu_eeprom_str(int id, char *data_buf, int data_len,
		       const char *data_name);
