/* The marlo module frame. */
#include <vornp/marlo.h>

/* Registers the module's log object and serves a table of build settings, held as name and value
   text, to the lookup and show calls. */
kro_log_t __kro_log_marlo__ = KRO_LOG_STRUCT_INIT("marlo");

void __marlo_module_init__(void)
{
    kro_log_register(&__kro_log_marlo__);
}

/* The table is passed on without a length, so the row with the NULL value must stay last. */
const kro_config_setting_t marlo_config_settings[] = {
    { "MARLO_CONFIG_INCLUDE_LOGGING", "1" },
    { "MARLO_CONFIG_LOG_OPTIONS_DEFAULT", "KRO_LOG_OPTIONS_DEFAULT" },
    { "MARLO_CONFIG_LOG_BITS_DEFAULT", "KRO_LOG_BITS_DEFAULT" },
    { "MARLO_CONFIG_LOG_CUSTOM_BITS_DEFAULT", "0" },
    { "MARLO_CONFIG_PORTING_STDLIB", "1" },
    { "MARLO_CONFIG_PORTING_INCLUDE_STDLIB_HEADERS", "1" },
    { "MARLO_CONFIG_INCLUDE_TESK", "0" },
    { "", NULL },
};

const char *marlo_config_lookup(const char *key)
{
    return kro_config_table_lookup(marlo_config_settings, key);
}

int marlo_config_show(kro_pvs_t *pvs)
{
    return kro_config_table_show(marlo_config_settings, pvs);
}
