/* Ready-made transceiver and thermal helpers over single files. */
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "vornplib_log.h"

/* Reads presence, EEPROM and temperature files and pulses a reset file, with a status code for
   each outcome. The transceiver helpers open their file here, where the path is first resolved
   against the test root and the descriptor is marked close-on-exec; a NULL or overlong path gives
   -1 like a failed open. No descriptor outlives a call. */
static int open_plain__(const char *file, int flags)
{
    char real[VORNP_PATH_SIZE];

    if (!file || !vornp_path_resolve(file, real, sizeof(real)))
        return -1;
    return open(real, flags | O_CLOEXEC);
}

/* The whole content must match, including a trailing newline: a file holding "1" and a newline
   does not match present "1". Empty or unmatched content is an internal error, not absence. */
int vornplib_sfp_is_present_file(const char *file, const char *present, const char *absent)
{
    char buf[64];
    int fd = open_plain__(file, O_RDONLY), n;

    if (fd < 0)
        return VORNP_STATUS_E_NOT_FOUND;
    memset(buf, 0, sizeof(buf));
    /* One byte is kept back so that the zeroed buffer stays a terminated string. */
    n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (n <= 0) {
        VLOG_INTERNAL("[vornplib] Failed to read SFP presence file '%s'", file);
        return VORNP_STATUS_E_INTERNAL;
    }
    if (present && !strcmp(buf, present))
        return 1;
    if (absent && !strcmp(buf, absent))
        return 0;
    return VORNP_STATUS_E_INTERNAL;
}

/* Anything but a full 256 bytes is an error, though data may then be partly overwritten. */
int vornplib_sfp_eeprom_read_file(const char *file, uint8_t data[256])
{
    int fd = open_plain__(file, O_RDONLY), n;

    if (fd < 0)
        return VORNP_STATUS_E_NOT_FOUND;
    n = read(fd, data, 256);
    close(fd);
    if (n != 256) {
        VLOG_INTERNAL("[vornplib] Failed to read EEPROM file '%s'", file);
        return VORNP_STATUS_E_INTERNAL;
    }
    return 0;
}

/* Takes over fd and closes it on success and failure alike. */
static int write_text__(int fd, const char *file, const char *text)
{
    int len = strlen(text), n = write(fd, text, len);

    close(fd);
    if (n != len) {
        VLOG_INTERNAL("[vornplib] Failed to write to SFP reset file '%s'", file);
        return VORNP_STATUS_E_INTERNAL;
    }
    return 0;
}

/* Without release_text only the first write is done. If that write fails, neither the delay nor
   the release follows. */
int vornplib_sfp_reset_file(const char *file, const char *assert_text, int delay_ms,
                            const char *release_text)
{
    struct timespec ts;
    int fd = open_plain__(file, O_WRONLY), rv;

    if (fd < 0)
        return VORNP_STATUS_E_NOT_FOUND;
    rv = write_text__(fd, file, assert_text ? assert_text : "");
    if (rv < 0 || !release_text)
        return rv;
    if (delay_ms > 0) {
        /* A delay of 1500 ms becomes 1 s and 500000000 ns; tv_nsec must stay below one second. */
        ts.tv_sec = delay_ms / 1000;
        ts.tv_nsec = (long)(delay_ms % 1000) * 1000000;
        nanosleep(&ts, NULL);
    }
    /* The first write closed its descriptor, so the release needs a new one. */
    fd = open_plain__(file, O_WRONLY);
    if (fd < 0) {
        VLOG_INTERNAL("[vornplib] Failed to open SFP reset file '%s'", file);
        return VORNP_STATUS_E_INTERNAL;
    }
    return write_text__(fd, file, release_text);
}

/* A missing file means no sensor: status becomes 0 and the call succeeds. Otherwise the present
   bit is added to the status bits the caller passed in. */
int vornplib_thermal_read_file(const char *file, vornp_thermal_info_t *info)
{
    int v, rv = vornp_file_read_int(&v, "%s", file);

    if (rv == VORNP_STATUS_E_NOT_FOUND) {
        info->status = 0;
        return 0;
    }
    if (rv < 0)
        return VORNP_STATUS_E_INTERNAL;
    info->mcelsius = v;
    info->status |= VORNP_THERMAL_STATUS_PRESENT;
    return 0;
}
