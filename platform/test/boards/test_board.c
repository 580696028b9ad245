/*
 * A small board library for tests: built twice (alpha and beta) from this
 * source with VORNP_TEST_BOARD naming the module. It reads its fan from a
 * file under the test root and runs one shell command, so tests can check
 * the root prefix and the shell runner through a loaded library.
 */
#include <string.h>

#include <vornp/board.h>
#include <vornp/vornplib.h>

/* Answers the platform interface for one fan and one thermal id, with the symbol prefix, log
   object and platform string all built from the one module macro. Nothing is kept between calls:
   fixed facts come from constant tables, while the fan speed and the ONIE image are read from
   their files on each call. The ONIE image and the version string are allocated here and handed to
   the caller. */
#define PASTE__(a, b) a##b
/* The extra level lets the arguments expand before ## joins them. With VORNP_TEST_BOARD set to
   demo, MODULE_SYM(_config_settings) becomes demo_config_settings; pasting directly would join the
   macro's own name. */
#define PASTE_(a, b) PASTE__(a, b)
#define MODULE_SYM(s) PASTE_(VORNP_TEST_BOARD, s)
#define STR__(x) #x
#define STR_(x) STR__(x)
#define MODULE_NAME STR_(VORNP_TEST_BOARD)
#define LOG_OBJ PASTE_(__kro_log_, PASTE_(VORNP_TEST_BOARD, __))

const kro_config_setting_t MODULE_SYM(_config_settings)[] = {
    { "TEST_BOARD_CONFIG_INCLUDE_LOGGING", "1" },
    { "", NULL },
};

VORNP_BOARD_MODULE_FRAME(VORNP_TEST_BOARD)

static const vornp_fan_info_t finfo[] = {
    [0] = { .mode = 0 },
    [1] = { .hdr = { .id = VORNP_FAN_ID_CREATE(1), .description = "Test fan 1" },
            .status = VORNP_FAN_STATUS_PRESENT, .caps = VORNP_FAN_CAPS_GET_RPM, .mode = -1 },
};

const char *vornp_sysi_platform_get(void)
{
    return "x86-64-test-" MODULE_NAME;
}

int vornp_sysi_oids_get(vornp_oid_t *table, int max)
{
    static const vornp_oid_t oids[] = { VORNP_FAN_ID_CREATE(1), VORNP_THERMAL_ID_CREATE(1) };
    int i;

    /* A negative max must be refused before the memset, where it would convert to a huge size. A
       max of 0 passes and writes nothing. */
    if (!table || max < 0)
        return VORNP_STATUS_E_PARAM;
    memset(table, 0, max * sizeof(*table));
    /* Whichever of the list and the capacity is shorter ends the copy: max 1 yields just the fan
       id, max 4 yields fan, thermal, 0, 0. */
    for (i = 0; i < (int)(sizeof(oids) / sizeof(oids[0])) && i < max; i++)
        table[i] = oids[i];
    return 0;
}

int vornp_fani_info_get(vornp_oid_t id, vornp_fan_info_t *info)
{
    int rpm;

    if (!VORNP_OID_IS_FAN(id))
        return VORNP_STATUS_E_INVALID;
    if (VORNP_OID_ID_GET(id) != 1)
        return VORNP_STATUS_E_INVALID;
    *info = finfo[1];
    /* The constant row is copied first and the live speed laid over it, so on a failed read info
       already holds the row. */
    if (vornp_file_read_int(&rpm, "/sys/test/fan%d_input", 1) < 0) {
        KRO_LOG_ERROR(&LOG_OBJ, "[" MODULE_NAME "] fan 1 unreadable\r\n");
        return VORNP_STATUS_E_INTERNAL;
    }
    info->rpm = rpm;
    return 0;
}

int vornp_sysi_platform_manage_fans(void)
{
    KRO_SYSLOG_INFO(&LOG_OBJ, MODULE_NAME, "A test policy step ran.", "Policy step\r\n");
    KRO_SYSLOG_WARN(&LOG_OBJ, MODULE_NAME, "A test warning.", "Policy level %d\r\n", 1);
    return vornp_shell_run("sync;sync;sync") == 0 ? 0 : VORNP_STATUS_E_INTERNAL;
}

int vornp_sysi_onie_data_get(uint8_t **data, int *size)
{
    uint8_t *buf = kro_zmalloc(256);
    int len = 0, rv;

    /* On failure the buffer is freed here and data and size stay untouched; on success the caller
       owns it. */
    rv = vornp_file_read(buf, 256, &len, "/sys/test/eeprom");
    if (rv < 0) {
        kro_free(buf);
        return rv;
    }
    *data = buf;
    *size = len;
    return 0;
}

int vornp_sysi_platform_info_get(vornp_platform_info_t *pi)
{
    pi->cpld_versions = kro_fstrdup("%d.%d", 1, 7);
    return 0;
}

void vornp_sysi_platform_info_free(vornp_platform_info_t *pi)
{
    kro_free(pi->cpld_versions);
    pi->cpld_versions = NULL;
}
