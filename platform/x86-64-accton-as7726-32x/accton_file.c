/* Plain file helpers of the AS7726-32X and AS4630-54PE libraries. */
#include "accton_file.h"

#include <vornp/vornplib.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

/* Opens a fixed path as the infrastructure resolves it. */
static int open_resolved(const char *filename, int flags)
{
	char path[4096];

	if (!vornp_path_resolve(filename, path, sizeof(path)))
		return -1;
	return open(path, flags);
}

int vornp_file_write_integer(const char *filename, int value)
{
	char buf[8];
	int fd, len, rc = 0;

	len = snprintf(buf, sizeof(buf), "%d", value);
	if (len < 0 || len >= (int)sizeof(buf))
		return -1;
	/* O_TRUNC keeps a regular file free of the previous value's tail. */
	fd = open_resolved(filename, O_WRONLY | O_TRUNC);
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
	fd = open_resolved(filename, O_RDONLY);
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

	if (!buffer || data_len >= buf_size)
		return -1;
	rc = vornp_file_read_binary(filename, buffer, buf_size - 1, data_len);
	if (rc == 0)
		buffer[buf_size - 1] = '\0';
	return rc;
}
