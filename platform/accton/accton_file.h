/*
 * Plain file helpers of the Accton libraries that write sysfs attributes
 * with open(O_TRUNC) (AS7726-32X, AS4630-54PE): linked only into those,
 * since the helpers are exported as part of their interface.
 */
#pragma once

#include "accton_api.h"

/* Writes value as decimal text without a line end; 0 or -1. */
ACC_API int vornp_file_write_integer(const char *filename, int value);
/*
 * Reads up to buf_size bytes; 0, or -1 on failure or when data_len is not
 * 0 and a different number of bytes arrived.
 */
ACC_API int vornp_file_read_binary(const char *filename, char *buffer, int buf_size,
			   int data_len);
/* vornp_file_read_binary of buf_size - 1 bytes, terminated on success. */
ACC_API int vornp_file_read_string(const char *filename, char *buffer, int buf_size,
			   int data_len);

/*
 * An attribute of PSU id (1 or 2) below its directory in dirs as an
 * integer: -12 and 0 for another id, a failed read is logged, -13.
 */
int accton_psu_attr_read(const char *const dirs[2], int id, const char *node,
			 int *value);
/* Writes it with vornp_file_write_integer; -10 for another id. */
int accton_psu_attr_write(const char *const dirs[2], int id, const char *node,
			  int value);
/* The duty the fan controller runs at, from the start of its file. */
int accton_fan_duty_read(const char *path, int *duty);
