// SPDX-License-Identifier: GPL-2.0
/*
 * Guest helper of the VM tests: reads or writes a file in one system call
 * and prints the outcome so that shell tests can compare it exactly.
 *
 *   vmtest-io read FILE        the bytes read, with \n, \\ and non-printable
 *                              bytes escaped; or "!<ERRNO NAME>"
 *   vmtest-io write FILE TEXT  "<count>" written; or "!<ERRNO NAME>"
 *
 * TEXT takes the escapes \n and \\. The exit status is 0 in every case
 * except a usage error, so that "sh -e" tests can capture failures.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const struct {
	int err;
	const char *name;
} errnames[] = {
	{ EPERM, "EPERM" },	{ ENOENT, "ENOENT" },	{ EIO, "EIO" },
	{ ENXIO, "ENXIO" },	{ E2BIG, "E2BIG" },	{ EBADF, "EBADF" },
	{ EAGAIN, "EAGAIN" },	{ ENOMEM, "ENOMEM" },	{ EACCES, "EACCES" },
	{ EFAULT, "EFAULT" },	{ EBUSY, "EBUSY" },	{ EEXIST, "EEXIST" },
	{ ENODEV, "ENODEV" },	{ EINVAL, "EINVAL" },	{ ENOSPC, "ENOSPC" },
	{ ERANGE, "ERANGE" },	{ ENOSYS, "ENOSYS" },	{ EOPNOTSUPP, "EOPNOTSUPP" },
	{ ETIMEDOUT, "ETIMEDOUT" }, { EREMOTEIO, "EREMOTEIO" },
	{ EPROTO, "EPROTO" },	{ EBADMSG, "EBADMSG" },	{ ENODATA, "ENODATA" },
	{ 524, "ENOTSUPP" },
};

static void print_errno(int err)
{
	size_t i;

	for (i = 0; i < sizeof(errnames) / sizeof(errnames[0]); i++) {
		if (errnames[i].err == err) {
			printf("!%s\n", errnames[i].name);
			return;
		}
	}
	printf("!E%d\n", err);
}

static int do_read(const char *path)
{
	char buf[65536];
	ssize_t n, i;
	int fd = open(path, O_RDONLY);

	if (fd < 0) {
		print_errno(errno);
		return 0;
	}
	n = read(fd, buf, sizeof(buf));
	if (n < 0) {
		print_errno(errno);
		close(fd);
		return 0;
	}
	close(fd);
	for (i = 0; i < n; i++) {
		unsigned char c = (unsigned char)buf[i];

		if (c == '\n')
			fputs("\\n", stdout);
		else if (c == '\\')
			fputs("\\\\", stdout);
		else if (c < 0x20 || c >= 0x7f)
			printf("\\x%02x", c);
		else
			putchar(c);
	}
	putchar('\n');
	return 0;
}

static int do_write(const char *path, const char *text)
{
	char buf[4096];
	size_t len = 0;
	ssize_t n;
	int fd;

	for (; *text && len < sizeof(buf); text++) {
		if (text[0] == '\\' && text[1] == 'n') {
			buf[len++] = '\n';
			text++;
		} else if (text[0] == '\\' && text[1] == '\\') {
			buf[len++] = '\\';
			text++;
		} else {
			buf[len++] = *text;
		}
	}
	fd = open(path, O_WRONLY);
	if (fd < 0) {
		print_errno(errno);
		return 0;
	}
	n = write(fd, buf, len);
	if (n < 0)
		print_errno(errno);
	else
		printf("%zd\n", n);
	close(fd);
	return 0;
}

int main(int argc, char **argv)
{
	if (argc == 3 && strcmp(argv[1], "read") == 0)
		return do_read(argv[2]);
	if (argc == 4 && strcmp(argv[1], "write") == 0)
		return do_write(argv[2], argv[3]);
	fprintf(stderr, "usage: vmtest-io read FILE | write FILE TEXT\n");
	return 2;
}
