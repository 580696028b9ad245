/*
 * What a board module adds beside the platform interface: its log object,
 * initialiser, configuration table functions and command-node hook.
 *
 * In one source file of the board:
 *
 *   const kro_config_setting_t x86_64_acme_x1_config_settings[] = {
 *       { "X86_64_ACME_X1_CONFIG_INCLUDE_LOGGING", "1" }, ..., { "", NULL } };
 *   VORNP_BOARD_MODULE_FRAME(x86_64_acme_x1)
 *
 * and log with, for example,
 *   KRO_LOG_ERROR(&__kro_log_x86_64_acme_x1__, "[x86_64_acme_x1] ...\r\n", ...);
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
