/* File access: printf-style paths, '*' tree search and unix-socket paths. */
#include <errno.h>
#include <fcntl.h>
#include <fts.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "vornplib_log.h"

/* Turns printf-style names into real paths, then opens, sizes, reads or writes what they name. A
   '*' splits a name into a root directory and a file name, and the tree search yields the first
   regular file met with exactly that name. Opening then connects to a unix socket or does a plain
   open, depending on the file type. The variadic calls wrap the va_list ones, and the string and
   integer helpers build on the byte readers and writers. Failures are negative, and returned
   buffers belong to the caller. */
int vornp_file_find(const char *root, const char *name, char **path)
{
    char resolved[VORNP_PATH_SIZE];
    char *roots[2] = { resolved, NULL };
    FTSENT *ent;
    FTS *fts;
    int rv = VORNP_STATUS_E_NOT_FOUND;

    if (!root || !name || !path || !vornp_path_resolve(root, resolved, sizeof(resolved)))
        return VORNP_STATUS_E_PARAM;
    /* FTS_PHYSICAL keeps the walk from following links inside the tree, while FTS_COMFOLLOW still
       follows the root if it is a link. FTS_NOCHDIR leaves the working directory alone. */
    fts = fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOCHDIR, NULL);
    if (!fts) {
        VLOG_ERROR("[vornplib] fts_open(%s): %{errno}", root, errno);
        return VORNP_STATUS_E_INTERNAL;
    }
    while ((ent = fts_read(fts)) != NULL) {
        if (ent->fts_info == FTS_F && !strcmp(ent->fts_name, name)) {
            char *real = realpath(ent->fts_path, NULL);

            /* The path is copied into kro memory because path_build__ releases it with kro_free,
               while realpath's result needs free. */
            if (real) {
                *path = kro_strdup(real);
                free(real);
                rv = 0;
                break;
            }
        }
    }
    fts_close(fts);
    return rv;
}

/* Formats fmt, runs the '*' search and applies the test root. */
static int path_build__(char **shown, char *real, int size, const char *fmt, va_list vargs)
{
    char *formatted, *star, *found = NULL;
    int n;

    *shown = NULL;
    if (vasprintf(&formatted, fmt, vargs) < 0)
        return VORNP_STATUS_E_INTERNAL;
    /* For "/sys/devices*temp1_input" the root is "/sys/devices" and the name "temp1_input". Only
       the first '*' splits; a later one is part of the name. */
    star = strchr(formatted, '*');
    if (star) {
        *star = 0;
        if (vornp_file_find(formatted, star + 1, &found) < 0) {
            *star = '*';
            *shown = kro_strdup(formatted);
            free(formatted);
            return VORNP_STATUS_E_NOT_FOUND;
        }
        free(formatted);
        formatted = strdup(found);
        kro_free(found);
        if (!formatted)
            kro_die("path_build__", __FILE__, __LINE__, "memory allocation failed");
    }
    *shown = kro_strdup(formatted);
    n = vornp_path_resolve(formatted, real, size) ? 0 : VORNP_STATUS_E_NOT_FOUND;
    free(formatted);
    return n;
}

static int ds_connect__(const char *path)
{
    struct sockaddr_un sa;
    struct timeval tv = { 5, 0 };
    int fd, fl;

    /* One byte of sun_path is kept for the terminating zero, which the memset supplies because the
       memcpy copies the text alone. */
    if (strlen(path) > sizeof(sa.sun_path) - 1)
        return VORNP_STATUS_E_NOT_FOUND;
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VLOG_ERROR("[vornplib] socket: %{errno}", errno);
        return VORNP_STATUS_E_NOT_FOUND;
    }
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path, strlen(path));
    /* Connecting in non-blocking mode makes a full listen queue fail at once instead of stalling
       the caller. The mode is cleared afterwards so that reads wait, for at most the five seconds
       in tv. */
    fl = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    if (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0) {
        close(fd);
        return VORNP_STATUS_E_NOT_FOUND;
    }
    fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

/* path_build__ sets *shown before anything can fail, so callers may look at it on each outcome; it
   is NULL when formatting failed. */
static int vopen__(char **shown, int flags, const char *fmt, va_list vargs)
{
    char real[VORNP_PATH_SIZE];
    struct stat st;
    int rv, fd;

    rv = path_build__(shown, real, sizeof(real), fmt, vargs);
    if (rv < 0)
        return rv;
    if (stat(real, &st) < 0)
        return VORNP_STATUS_E_NOT_FOUND;
    /* open() cannot open a socket node, so sockets are connected instead, and flags have no effect
       on them. */
    if (S_ISSOCK(st.st_mode))
        return ds_connect__(real);
    fd = open(real, flags | O_CLOEXEC);
    return fd < 0 ? VORNP_STATUS_E_NOT_FOUND : fd;
}

int vornp_file_vsize(const char *fmt, va_list vargs)
{
    char real[VORNP_PATH_SIZE];
    struct stat st;
    char *shown;
    int rv;

    /* The whole path is used; a long path is never cut to another name. */
    rv = path_build__(&shown, real, sizeof(real), fmt, vargs);
    kro_free(shown);
    if (rv < 0 || stat(real, &st) < 0)
        return VORNP_STATUS_E_NOT_FOUND;
    /* Larger sizes are clamped, so a 3 GiB file reports 2147483647 and not a negative number that
       would read as an error. */
    return st.st_size > INT_MAX ? INT_MAX : (int)st.st_size;
}

int vornp_file_size(const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = vornp_file_vsize(fmt, vargs);
    va_end(vargs);
    return rv;
}

int vornp_file_vopen(int flags, int log, const char *fmt, va_list vargs)
{
    char *shown;
    int fd = vopen__(&shown, flags, fmt, vargs);

    if (fd < 0 && log)
        VLOG_ERROR("[vornplib] failed to open file %s (0x%x): %{errno}", shown ? shown : fmt,
                   flags, errno);
    kro_free(shown);
    return fd;
}

int vornp_file_open(int flags, int log, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = vornp_file_vopen(flags, log, fmt, vargs);
    va_end(vargs);
    return rv;
}

/* Does a single read(), so a file longer than max is cut and still succeeds, with *len telling how
   much arrived. Reading nothing, as from an empty file, gives VORNP_STATUS_E_INTERNAL. */
int vornp_file_vread(uint8_t *data, int max, int *len, const char *fmt, va_list vargs)
{
    char *shown;
    int fd, n;

    if (!data || max < 0)
        return VORNP_STATUS_E_PARAM;
    fd = vopen__(&shown, O_RDONLY, fmt, vargs);
    if (fd < 0) {
        kro_free(shown);
        return fd;
    }
    memset(data, 0, max);
    n = read(fd, data, max);
    if (len)
        *len = n;
    close(fd);
    if (n <= 0) {
        VLOG_ERROR("[vornplib] Failed to read input file '%s'", shown);
        kro_free(shown);
        return VORNP_STATUS_E_INTERNAL;
    }
    kro_free(shown);
    return 0;
}

int vornp_file_read(uint8_t *data, int max, int *len, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = vornp_file_vread(data, max, len, fmt, vargs);
    va_end(vargs);
    return rv;
}

/* Returns the byte count and hands over the buffer. A path whose reported size is 0 returns 0 and
   leaves *data NULL. */
int vornp_file_vread_all(uint8_t **data, const char *fmt, va_list vargs)
{
    uint8_t *buf;
    char *path;
    int size, len = 0, rv;

    if (!data || !fmt)
        return VORNP_STATUS_E_PARAM;
    *data = NULL;
    /* A va_list can be walked just once, so the name is formatted here and both later calls take
       it through "%s", which also keeps a '%' in the path from acting as a format. */
    path = kro_vdfstrdup(fmt, vargs);
    if (!path)
        return VORNP_STATUS_E_NOT_FOUND;
    size = vornp_file_size("%s", path);
    if (size <= 0) {
        kro_free(path);
        return size;
    }
    buf = kro_zmalloc(size + 1);
    rv = vornp_file_read(buf, size, &len, "%s", path);
    kro_free(path);
    if (rv < 0) {
        kro_free(buf);
        return rv;
    }
    *data = buf;
    /* The count can be lower than the size, as with sysfs files, which commonly report a full
       page. */
    return len;
}

int vornp_file_read_all(uint8_t **data, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = vornp_file_vread_all(data, fmt, vargs);
    va_end(vargs);
    return rv;
}

int vornp_file_vread_str(char **str, const char *fmt, va_list vargs)
{
    int len = vornp_file_vread_all((uint8_t **)str, fmt, vargs);

    /* For "ab\r\n" the length goes from 4 to 2. On errors and empty files len is not positive, so
       *str is not touched. */
    while (len > 0 && ((*str)[len - 1] == '\n' || (*str)[len - 1] == '\r'))
        (*str)[--len] = 0;
    return len;
}

int vornp_file_read_str(char **str, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = vornp_file_vread_str(str, fmt, vargs);
    va_end(vargs);
    return rv;
}

/* Parses decimal text of up to 32 bytes; the 33rd byte stays zero so that strtol stops inside the
   buffer. Text with no leading number gives 0 and success. */
int vornp_file_vread_int(int *value, const char *fmt, va_list vargs)
{
    uint8_t buf[33];
    int len = 0, rv;

    if (!value)
        return VORNP_STATUS_E_PARAM;
    memset(buf, 0, sizeof(buf));
    rv = vornp_file_vread(buf, 32, &len, fmt, vargs);
    if (rv < 0)
        return rv;
    *value = (int)strtol((char *)buf, NULL, 10);
    return 0;
}

int vornp_file_read_int(int *value, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = vornp_file_vread_int(value, fmt, vargs);
    va_end(vargs);
    return rv;
}

/* The maximum starts from 0, so readings of -5 and -3 give 0. The first path that cannot be read
   ends the call and leaves *value at 0. */
int vornp_file_read_int_max(int *value, char **paths)
{
    int max = 0, v, rv, i;

    if (!value || !paths || !paths[0])
        return VORNP_STATUS_E_PARAM;
    *value = 0;
    for (i = 0; paths[i]; i++) {
        /* Each entry is a path, never a format. */
        rv = vornp_file_read_int(&v, "%s", paths[i]);
        if (rv < 0)
            return rv;
        if (v > max)
            max = v;
    }
    *value = max;
    return 0;
}

/* Opens without O_CREAT or O_TRUNC: the target must exist, and old bytes beyond len stay in a
   regular file. A short write counts as failure. */
int vornp_file_vwrite(const uint8_t *data, int len, const char *fmt, va_list vargs)
{
    char *shown;
    int fd, n;

    if (!data || len < 0)
        return VORNP_STATUS_E_PARAM;
    fd = vopen__(&shown, O_WRONLY, fmt, vargs);
    if (fd < 0) {
        kro_free(shown);
        return fd;
    }
    n = write(fd, data, len);
    close(fd);
    if (n != len) {
        VLOG_ERROR("[vornplib] Failed to write output file '%s'", shown);
        kro_free(shown);
        return VORNP_STATUS_E_INTERNAL;
    }
    kro_free(shown);
    return 0;
}

int vornp_file_write(const uint8_t *data, int len, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = vornp_file_vwrite(data, len, fmt, vargs);
    va_end(vargs);
    return rv;
}

/* The terminating zero is written as well, so "42" sends three bytes. */
int vornp_file_vwrite_str(const char *str, const char *fmt, va_list vargs)
{
    if (!str)
        return VORNP_STATUS_E_PARAM;
    return vornp_file_vwrite((const uint8_t *)str, strlen(str) + 1, fmt, vargs);
}

int vornp_file_write_str(const char *str, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = vornp_file_vwrite_str(str, fmt, vargs);
    va_end(vargs);
    return rv;
}

int vornp_file_vwrite_int(int value, const char *fmt, va_list vargs)
{
    /* The longest text, "-2147483648", needs 12 bytes with its zero. */
    char buf[16];

    snprintf(buf, sizeof(buf), "%d", value);
    return vornp_file_vwrite_str(buf, fmt, vargs);
}

int vornp_file_write_int(int value, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = vornp_file_vwrite_int(value, fmt, vargs);
    va_end(vargs);
    return rv;
}
