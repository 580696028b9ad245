/* Configuration tables: how each module was built, reported as text. */
#include <string.h>

#include <vornp/kro.h>

/* Holds build settings as name and value text, and searches or prints any module's table of that
   form. The table functions take the table as an argument, so each module needs only thin wrappers
   around them. An entry with an empty name ends a table, and both loops depend on it. */
const kro_config_setting_t kro_config_settings[] = {
    { "KRO_CONFIG_INCLUDE_LOGGING", "1" },
    { "KRO_CONFIG_PORTING_STDLIB", "1" },
    { "KRO_CONFIG_PORTING_INCLUDE_STDLIB_HEADERS", "1" },
    { "KRO_CONFIG_LOG_MESSAGE_SIZE", "256" },
    { "KRO_CONFIG_LOG_INCLUDE_LINUX_TIMESTAMP", "1" },
    { "KRO_CONFIG_LOG_INCLUDE_ENV_VARIABLES", "1" },
    { "KRO_CONFIG_PVS_INCLUDE_TTY", "1" },
    { "KRO_CONFIG_LOG_INCLUDE_TTY_COLOR", "1" },
    { "KRO_CONFIG_INCLUDE_MODULES_INIT", "1" },
    { "KRO_CONFIG_INCLUDE_MODULES_DENIT", "0" },
    { "KRO_CONFIG_INCLUDE_MAIN", "0" },
    { "KRO_CONFIG_KRO_MAIN_FUNCTION", "kro_main" },
    { "KRO_CONFIG_INCLUDE_ENV_ARGV", "0" },
    { "KRO_CONFIG_ENV_ARGV_NAME", "\"KRO_ENV_ARGV\"" },
    { "KRO_CONFIG_INCLUDE_VALGRIND", "0" },
    { "KRO_CONFIG_INCLUDE_DAEMONIZE", "0" },
    { "KRO_CONFIG_INCLUDE_PVS_SYSLOG", "0" },
    { "KRO_CONFIG_PVS_SYSLOG_IDENT_DEFAULT", "\"KRO\"" },
    { "KRO_CONFIG_PVS_SYSLOG_OPTIONS_DEFAULT", "LOG_PID" },
    { "KRO_CONFIG_PVS_SYSLOG_FACILITY_DEFAULT", "LOG_DAEMON" },
    { "KRO_CONFIG_INCLUDE_OS_POSIX", "1" },
    { "", NULL },
};

/* Returns the table's own string, which the caller must not free. A null key or an unknown one
   gives null. */
const char *kro_config_table_lookup(const kro_config_setting_t *table, const char *key)
{
    int i;

    for (i = 0; key && table[i].name && table[i].name[0]; i++)
        if (!strcmp(table[i].name, key))
            return table[i].value;
    return NULL;
}

/* Returns the number of settings printed, not counting the end entry. */
int kro_config_table_show(const kro_config_setting_t *table, kro_pvs_t *pvs)
{
    int i;

    for (i = 0; table[i].name && table[i].name[0]; i++)
        kro_printf(pvs, "%s = %s\n", table[i].name, table[i].value);
    return i;
}

const char *kro_config_lookup(const char *key)
{
    return kro_config_table_lookup(kro_config_settings, key);
}

int kro_config_show(kro_pvs_t *pvs)
{
    return kro_config_table_show(kro_config_settings, pvs);
}

int kro_valgrind_status(void)
{
    return -1;
}
