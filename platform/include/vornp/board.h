/*
 * What a board module adds beside the platform interface: its log object,
 * initialiser, configuration table functions and command-node hook.
 *
 * Building (platform/<board-dir>/CMakeLists.txt):
 *
 *   vornp_add_board_library(vornp_x86_64_acme_x1
 *       OUTPUT_NAME libvornp-x86-64-acme-x1
 *       MODULE x86_64_acme_x1
 *       SOURCES sysi.c fani.c ...
 *       EXPORTS finfo led_map)          # named tables the board exports
 *
 * The library gets its own build of the infrastructure; its constructor runs
 * the kro, vornplib, board (__x86_64_acme_x1_module_init__) and marlo
 * initialisers. Board sources are compiled with VORNP_BUILDING_BOARD.
 *
 * In one source file of the board:
 *
 *   const kro_config_setting_t x86_64_acme_x1_config_settings[] = {
 *       { "X86_64_ACME_X1_CONFIG_INCLUDE_LOGGING", "1" }, ..., { "", NULL } };
 *   VORNP_BOARD_MODULE_FRAME(x86_64_acme_x1)
 *
 * and log with, for example,
 *   KRO_LOG_ERROR(&__kro_log_x86_64_acme_x1__, "[x86_64_acme_x1] ...\r\n", ...);
 *   KRO_SYSLOG_CRIT(&__kro_log_x86_64_acme_x1__, "x86_64_acme_x1", "doc text", "fmt\r\n", ...);
 *
 * Hardware access goes through <vornp/vornplib.h> only:
 *   - files: vornp_file_read_int/_str/_all, vornp_file_write_int/_str (paths
 *     are printf formats; '*' searches a tree);
 *   - I2C: vornp_i2c_readb/writeb/readw/... on "/dev/i2c-%d";
 *   - shell commands: vornp_shell_run("reboot"), vornp_shell_runf("i2cset ..."),
 *     vornp_shell_capture("ipmitool fru", &out) -- never system()/popen();
 *   - other fixed paths (fopen of "/tmp/...", "/var/opt/..."):
 *     vornp_path_dup("/tmp/%s", name) or vornp_path_resolve().
 * Tests of a board call vornp_path_root_set(dir) (every absolute path then
 * lives under dir), vornp_shell_runner_set(recorder, cookie) and, for I2C,
 * vornp_i2c_backend_set(&shim) with a node file "<dir>/dev/i2c-N".
 */
#pragma once

#include <vornp/kro.h>
#include <vornp/platform.h>

#define VORNP_BOARD_MODULE_DECLARE(module) VORNP_BOARD_MODULE_DECLARE_(module)
#define VORNP_BOARD_MODULE_DECLARE_(module)                                \
    extern kro_log_t __kro_log_##module##__;                                \
    void __##module##_module_init__(void);                                  \
    extern const kro_config_setting_t module##_config_settings[];           \
    const char *module##_config_lookup(const char *key);                    \
    int module##_config_show(kro_pvs_t *pvs);                               \
    void *module##_tesk_node_create(void *parent)

#define VORNP_BOARD_MODULE_FRAME(module) VORNP_BOARD_MODULE_FRAME_(module)
#define VORNP_BOARD_MODULE_FRAME_(module)                                  \
    VORNP_BOARD_MODULE_DECLARE(module);                                     \
    kro_log_t __kro_log_##module##__ = KRO_LOG_STRUCT_INIT(#module);        \
    void __##module##_module_init__(void)                                   \
    {                                                                       \
        kro_log_register(&__kro_log_##module##__);                          \
    }                                                                       \
    const char *module##_config_lookup(const char *key)                     \
    {                                                                       \
        return kro_config_table_lookup(module##_config_settings, key);      \
    }                                                                       \
    int module##_config_show(kro_pvs_t *pvs)                                \
    {                                                                       \
        return kro_config_table_show(module##_config_settings, pvs);        \
    }                                                                       \
    void *module##_tesk_node_create(void *parent)                           \
    {                                                                       \
        (void)parent;                                                       \
        return NULL;                                                        \
    }

/*
 * Helpers every board's system-information code shares. They are inline so
 * that a board library exports nothing beyond the platform interface.
 */
#include <vornp/vornplib.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

/* One group of top-level objects: ids type/1 .. type/count. */
struct vornp_board_oid_group {
    int type;
    int count;
};

/*
 * Writes the ids of the groups in their order after zeroing the caller's
 * table; never past max entries (a negative max writes nothing).
 */
static inline int vornp_board_oids_fill(vornp_oid_t *table, int max,
                                        const struct vornp_board_oid_group *groups,
                                        int n_groups)
{
    int n = 0;

    if (!table)
        return VORNP_STATUS_E_PARAM;
    if (max < 0)
        max = 0;
    memset(table, 0, sizeof(*table) * (size_t)max);
    for (int g = 0; g < n_groups; g++)
        for (int i = 1; i <= groups[g].count && n < max; i++)
            table[n++] = VORNP_OID_CREATE(groups[g].type, i);
    return VORNP_STATUS_OK;
}

#define VORNP_BOARD_ONIE_SIZE 256

/*
 * The 256-byte ONIE system EEPROM image in a new buffer for the caller; a
 * short or failed read gives fail_status, a null *data and a zero *size.
 */
static inline int vornp_board_onie_read(const char *path, uint8_t **data, int *size,
                                        int fail_status)
{
    uint8_t *buf;
    int count = 0;

    if (!data || !size)
        return VORNP_STATUS_E_PARAM;
    buf = (uint8_t *)kro_zmalloc(VORNP_BOARD_ONIE_SIZE);
    if (vornp_file_read(buf, VORNP_BOARD_ONIE_SIZE, &count, "%s", path) < 0 ||
        count != VORNP_BOARD_ONIE_SIZE) {
        kro_free(buf);
        *data = NULL;
        *size = 0;
        return fail_status;
    }
    *data = buf;
    *size = count;
    return VORNP_STATUS_OK;
}

/* A platform call the board offers only to refuse it. */
#define VORNP_BOARD_UNSUPPORTED(name, ...)                                   \
    int name(__VA_ARGS__)                                                   \
    {                                                                       \
        return VORNP_STATUS_E_UNSUPPORTED;                                  \
    }

/*
 * A pre-filled thermal row (row index = sensor index) with its warning,
 * error and shutdown thresholds in millidegrees; the _T form takes the
 * three as one list such as VORNP_BOARD_THRESHOLDS_DEFAULT.
 */
#define VORNP_BOARD_THERMAL_ROW(i, desc, parent_id, t1, t2, t3)             \
    { .hdr = { .id = VORNP_THERMAL_ID_CREATE(i), .description = desc,       \
               .parent = parent_id },                                       \
      .status = 0x1, .caps = 0xf, .threshold_1 = t1, .threshold_2 = t2,     \
      .threshold_3 = t3 }
#define VORNP_BOARD_THERMAL_ROW_T(i, desc, parent_id, thresholds)           \
    VORNP_BOARD_THERMAL_ROW_EXPAND(i, desc, parent_id, thresholds)
#define VORNP_BOARD_THERMAL_ROW_EXPAND(...) VORNP_BOARD_THERMAL_ROW(__VA_ARGS__)
#define VORNP_BOARD_THRESHOLDS_DEFAULT 45000, 55000, 60000

#define VORNP_BOARD_EEPROM_PAGE 256

/*
 * One 256-byte page at offset of the EEPROM of the transceiver on an I2C
 * bus. A failure is logged for the port through the board's log object
 * and module name and gives -13; no part of a short read is handed out.
 */
static inline int vornp_board_eeprom_page_read(kro_log_t *log, const char *module, int port,
                                               int bus, int offset, uint8_t *buf)
{
    ssize_t got;
    int fd;

    fd = vornp_file_open(O_RDONLY, 0, "/sys/bus/i2c/devices/%d-0050/eeprom", bus);
    if (fd < 0) {
        KRO_LOG_ERROR(log, "[%s] Unable to open the eeprom device file of port(%d)", module,
                      port);
        return VORNP_STATUS_E_INTERNAL;
    }
    if (lseek(fd, offset, SEEK_SET) != offset) {
        KRO_LOG_ERROR(log, "[%s] Unable to set the file position indicator of port(%d)",
                      module, port);
        close(fd);
        return VORNP_STATUS_E_INTERNAL;
    }
    got = read(fd, buf, VORNP_BOARD_EEPROM_PAGE);
    close(fd);
    if (got != VORNP_BOARD_EEPROM_PAGE) {
        memset(buf, 0, VORNP_BOARD_EEPROM_PAGE);
        KRO_LOG_ERROR(log, "[%s] Unable to read the module_eeprom device file of port(%d)",
                      module, port);
        return VORNP_STATUS_E_INTERNAL;
    }
    return VORNP_STATUS_OK;
}

/*
 * Reads a device attribute into buf (size bytes at most): 0, or -1 when it
 * cannot be read or, with expected not 0, holds another number of bytes.
 */
static inline int vornp_board_attr_read_binary(const char *path, char *buf, int size,
                                               int expected)
{
    int count = 0;

    if (!path || !buf || size <= 0)
        return -1;
    if (vornp_file_read((uint8_t *)buf, size, &count, "%s", path) < 0)
        return -1;
    return (expected == 0 || count == expected) ? 0 : -1;
}

/* vornp_board_attr_read_binary of len - 1 bytes, always terminated. */
static inline int vornp_board_attr_read_string(const char *path, char *buf, int len,
                                               int expected)
{
    int count = 0;

    if (!path || !buf || len <= 1)
        return -1;
    buf[0] = '\0';
    if (vornp_file_read((uint8_t *)buf, len - 1, &count, "%s", path) < 0)
        return -1;
    buf[count > 0 ? count : 0] = '\0';
    return (expected == 0 || count == expected) ? 0 : -1;
}

/* A platform call the board has nothing to do for: it succeeds. */
#define VORNP_BOARD_NO_OP(name, ...)                                         \
    int name(__VA_ARGS__)                                                   \
    {                                                                       \
        return VORNP_STATUS_OK;                                             \
    }

/* The index of object id when it is of type and within 1..count, else -12. */
static inline int vornp_board_oid_index(vornp_oid_t id, int type, int count)
{
    int index = (int)VORNP_OID_ID_GET(id);

    if ((int)VORNP_OID_TYPE_GET(id) != type || index < 1 || index > count)
        return VORNP_STATUS_E_INVALID;
    return index;
}

/*
 * vornp_board_<kind>_row(id, rows, count, info): copies the pre-filled row
 * of object id from a board's info table (rows 1..count) to *info and gives
 * its index; -12 for an id of another kind or out of range, -14 for a null
 * info.
 */
#define VORNP_BOARD_ROW_KINDS(X)                                              \
    X(thermal, vornp_thermal_info_t, VORNP_OID_TYPE_THERMAL)                  \
    X(fan, vornp_fan_info_t, VORNP_OID_TYPE_FAN)                              \
    X(psu, vornp_psu_info_t, VORNP_OID_TYPE_PSU)                              \
    X(led, vornp_led_info_t, VORNP_OID_TYPE_LED)

#define VORNP_BOARD_ROW_GETTER(kind, record_t, oid_type)                      \
    static inline int vornp_board_##kind##_row(vornp_oid_t id, const record_t *rows, \
                                               int count, record_t *info)     \
    {                                                                         \
        int index = vornp_board_oid_index(id, oid_type, count);               \
                                                                              \
        if (index < 0)                                                        \
            return index;                                                     \
        if (!info)                                                            \
            return VORNP_STATUS_E_PARAM;                                      \
        *info = rows[index];                                                  \
        return index;                                                         \
    }
VORNP_BOARD_ROW_KINDS(VORNP_BOARD_ROW_GETTER)
#undef VORNP_BOARD_ROW_GETTER

/*
 * The board's vornp_sysi_oids_get from its groups of top-level objects,
 * each { type, count }, in the order they are listed.
 */
#define VORNP_BOARD_OIDS_GET(...)                                             \
    int vornp_sysi_oids_get(vornp_oid_t *table, int max)                      \
    {                                                                         \
        static const struct vornp_board_oid_group groups[] = { __VA_ARGS__ }; \
                                                                              \
        return vornp_board_oids_fill(table, max, groups,                      \
                                     (int)(sizeof(groups) / sizeof(groups[0]))); \
    }
