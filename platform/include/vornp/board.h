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
