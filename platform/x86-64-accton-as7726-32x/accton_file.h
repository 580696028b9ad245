/* Plain file helpers of the AS7726-32X and AS4630-54PE libraries. */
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
