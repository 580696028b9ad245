/*
 * Plain file helpers of the Accton libraries that write sysfs attributes
 * with open(O_TRUNC) (AS7726-32X, AS4630-54PE): linked only into those,
 * since the helpers are exported as part of their interface.
 */
#include "accton_file.h"
#include "accton_common.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int vornp_file_write_integer(const char *filename, int value)
{
	char buf[8];
	int fd, len, rc = 0;

	len = snprintf(buf, sizeof(buf), "%d", value);
	/* snprintf returns the full length even when it truncates, so a value needing more than 7
	   characters is refused before the file is opened and emptied: 9999999 is written, 10000000 is
	   not. */
	if (len < 0 || len >= (int)sizeof(buf))
		return -1;
	/* O_TRUNC keeps a regular file free of the previous value's tail. */
	fd = accton_open(filename, O_WRONLY | O_TRUNC);
	if (fd < 0)
		return -1;
	if (write(fd, buf, len) != len)
		rc = -1;
	if (close(fd) != 0)
		rc = -1;
	return rc;
}

int vornp_file_read_binary(const char *filename, char *buffer, int buf_size,
			   int data_len)
{
	ssize_t n;
	int fd, rc = 0;

	if (!buffer || buf_size < 0)
		return -1;
	fd = accton_open(filename, O_RDONLY);
	if (fd < 0)
		return -1;
	n = read(fd, buffer, buf_size);
	if (n < 0)
		rc = -1;
	if (close(fd) != 0)
		rc = -1;
	if (rc == 0 && data_len != 0 && n != data_len)
		rc = -1;
	return rc;
}

int vornp_file_read_string(const char *filename, char *buffer, int buf_size,
			   int data_len)
{
	int rc;

	/* data_len may be at most buf_size - 1, which leaves the last byte for the terminator; with
	   data_len 0 this also refuses a zero-sized buffer. */
	if (!buffer || data_len >= buf_size)
		return -1;
	/* The terminator goes into the buffer's last byte, so after a shorter read the bytes in
	   between keep the caller's contents. */
	rc = vornp_file_read_binary(filename, buffer, buf_size - 1, data_len);
	if (rc == 0)
		buffer[buf_size - 1] = '\0';
	return rc;
}

int accton_psu_attr_read(const char *const dirs[2], int id, const char *node,
			 int *value)
{
	const char *dir;

	*value = 0;
	if (id < 1 || id > 2)
		return VORNP_STATUS_E_INVALID;
	/* Ids start at 1, the array at 0. Directory and node are joined without a separator, so the
	   slash has to come from the strings themselves. */
	dir = dirs[id - 1];
	if (vornp_file_read_int(value, "%s%s", dir, node) < 0) {
		*value = 0;
		ACC_ERROR("Unable to read status from file(%s%s)\r\n", dir, node);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}

int accton_psu_attr_write(const char *const dirs[2], int id, const char *node,
			  int value)
{
	char path[128];

	if (id < 1 || id > 2)
		return VORNP_STATUS_E_UNSUPPORTED;
	snprintf(path, sizeof(path), "%s%s", dirs[id - 1], node);
	if (vornp_file_write_integer(path, value) < 0) {
		ACC_ERROR("Unable to write data to file (%s)\r\n", path);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}

int accton_fan_duty_read(const char *path, int *duty)
{
	/* At most 10 of these 11 zeroed bytes are filled, so strtol finds a terminator; "75" and a
	   line end yield 75. */
	char buf[11] = { 0 };
	ssize_t n;
	int fd;

	fd = accton_open(path, O_RDONLY);
	if (fd < 0) {
		ACC_ERROR("Unable to open fan speed control node (%s)", path);
		return VORNP_STATUS_E_INTERNAL;
	}
	n = read(fd, buf, 10);
	close(fd);
	/* An empty file fails like a read error, and *duty stays unchanged. */
	if (n <= 0) {
		ACC_ERROR("Unable to read fan speed from (%s)", path);
		return VORNP_STATUS_E_INTERNAL;
	}
	*duty = (int)strtol(buf, NULL, 10);
	return VORNP_STATUS_OK;
}
