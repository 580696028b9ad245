/* Identity of the AS4630-54PE library. */
#pragma once

#include "accton_api.h"

#define BOARD_MODULE_UPPER X86_64_ACCTON_AS4630_54PE
#define BOARD_PLATFORM_NAME "x86-64-accton-as4630-54pe-r0"
/* The shared sources in common test this with #if; 0 picks their #else branches. */
#define AS4630_54TE 0

#include "accton_file.h"

/* Every type but PSU_TYPE_UNKNOWN counts as back-to-front airflow in as4630_psu_fan_airflow. */
enum as4630pe_psu_type {
	PSU_TYPE_UNKNOWN,
	PSU_TYPE_FSH082,
	PSU_TYPE_YM2651Y,
	PSU_TYPE_YPEB1200AM,
};

ACC_API extern const int sfp_map_bus[6];

ACC_API int get_psu_type(int id, char *modelname, int modelname_len);
ACC_API int psu_status_info_get(int id, const char *node, int *value);
ACC_API int psu_pmbus_info_get(int id, const char *node, int *value);
ACC_API int psu_ym2651y_pmbus_info_get(int id, const char *node, int *value);
ACC_API int psu_ym2651y_pmbus_info_set(int id, const char *node, int value);
ACC_API int psu_serial_number_get(int id, char *serial, int serial_len);
/* Takes an index from 0 to 5, not a port number; another value gives VORNP_STATUS_E_INTERNAL. */
int vornp_sfpi_map_bus_index(int index);
