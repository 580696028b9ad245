/* Name maps and the enumerations of the infrastructure. */
#include <string.h>

#include <vornp/kro.h>

/* Translates between names and integer values by linear search through tables that end in a row
   with a null name. The two search functions do the work, and KRO_ENUM_ACCESSORS wraps them in
   four functions for each enumeration. The log and handler tables are generated from single lists
   of names and numbers, so the plain, bit and description forms can't drift apart. Both searches
   return 1 when found and 0 when not, and leave the output untouched in the second case. */
int kro_map_si_s(int *value, const char *name, const kro_map_si_t *map, int count)
{
    int i;

    if (!name || !map)
        return 0;
    /* The null-name row ends the search whatever count says, so a map must have one; count can't
       replace it. */
    for (i = 0; map[i].s || i < count; i++) {
        if (map[i].s && !strcmp(map[i].s, name)) {
            if (value)
                *value = map[i].i;
            return 1;
        }
        if (!map[i].s)
            break;
    }
    return 0;
}

/* If several rows share a value, the first one wins. A null name pointer makes this a pure
   membership test, which is how the _valid functions use it. */
int kro_map_si_i(const char **name, int value, const kro_map_si_t *map, int count)
{
    int i;

    if (!map)
        return 0;
    for (i = 0; map[i].s || i < count; i++) {
        /* Stopping before the value is compared keeps the closing row, whose value is 0, from
           matching. That is why 0 is not a valid value in the bit maps. */
        if (!map[i].s)
            break;
        if (map[i].i == value) {
            if (name)
                *name = map[i].s;
            return 1;
        }
    }
    return 0;
}

/* Needs both E_map and E_desc_map to be declared before it is used. _name and _desc return a
   message text for an unknown value, never null, so the result can be printed directly. _value
   returns 0 for success and -1 for failure, the reverse sense of the 1 and 0 that _valid passes on
   from the search. */
#define KRO_ENUM_ACCESSORS(E)                                                   \
    const char *E##_name(int value)                                             \
    {                                                                           \
        const char *s;                                                          \
        if (kro_map_si_i(&s, value, E##_map, 0))                                \
            return s;                                                           \
        return "-invalid value for enum type '" #E "'";                         \
    }                                                                           \
    int E##_value(const char *name, int *value)                                 \
    {                                                                           \
        return kro_map_si_s(value, name, E##_map, 0) ? 0 : -1;                  \
    }                                                                           \
    const char *E##_desc(int value)                                             \
    {                                                                           \
        const char *s;                                                          \
        if (kro_map_si_i(&s, value, E##_desc_map, 0))                           \
            return s;                                                           \
        return "-invalid value for enum type '" #E "'";                         \
    }                                                                           \
    int E##_valid(int value)                                                    \
    {                                                                           \
        return kro_map_si_i(NULL, value, E##_map, 0);                           \
    }

/* One row per value: name, value. The description maps give "None". */
#define LOG_FLAGS(X)                                                            \
    X("msg", 0) X("fatal", 1) X("error", 2) X("warn", 3) X("info", 4)           \
    X("verbose", 5) X("trace", 6) X("internal", 7) X("bug", 8) X("ftrace", 9)   \
    X("syslog_emerg", 10) X("syslog_alert", 11) X("syslog_crit", 12)            \
    X("syslog_error", 13) X("syslog_warn", 14) X("syslog_notice", 15)           \
    X("syslog_info", 16) X("syslog_debug", 17)

/* The numbers are bit positions in a log's options word, so they must be unique and below 32. */
#define LOG_OPTIONS(X) X("enable", 0) X("file_line", 1) X("func", 2) X("timestamp", 3)

#define HANDLER_FLAGS(X) X("to_dbglog", 0) X("to_syslog", 1) X("to_stdout", 2) X("to_stderr", 3)

#define ROW_VALUE(name, n) { name, n },
/* Turns a position into a mask: "error" with number 2 becomes the value 4. Such a map names single
   bits only, so a combination such as 6 is not found. */
#define ROW_BIT(name, n) { name, 1 << (n) },
#define ROW_VALUE_DESC(name, n) { "None", n },
#define ROW_BIT_DESC(name, n) { "None", 1 << (n) },

/* Used by name and by position: env_read__ shifts by these values, and show_flags__ prints the
   names in row order. */
const kro_map_si_t kro_log_flag_map[] = { LOG_FLAGS(ROW_VALUE) { NULL, 0 } };
const kro_map_si_t kro_log_flag_desc_map[] = { LOG_FLAGS(ROW_VALUE_DESC) { NULL, 0 } };
const kro_map_si_t kro_log_bit_map[] = { LOG_FLAGS(ROW_BIT) { NULL, 0 } };
const kro_map_si_t kro_log_bit_desc_map[] = { LOG_FLAGS(ROW_BIT_DESC) { NULL, 0 } };
const kro_map_si_t kro_log_option_map[] = { LOG_OPTIONS(ROW_VALUE) { NULL, 0 } };
const kro_map_si_t kro_log_option_desc_map[] = { LOG_OPTIONS(ROW_VALUE_DESC) { NULL, 0 } };
const kro_map_si_t kro_log_option_bit_map[] = { LOG_OPTIONS(ROW_BIT) { NULL, 0 } };
const kro_map_si_t kro_log_option_bit_desc_map[] = { LOG_OPTIONS(ROW_BIT_DESC) { NULL, 0 } };
/* For the handler, the flag map holds masks (1, 2, 4, 8) and the option map the positions 0 to 3.
   For logs it is the other way round in name: kro_log_flag_map holds positions and kro_log_bit_map
   the masks. */
const kro_map_si_t kro_log_handler_flag_map[] = { HANDLER_FLAGS(ROW_BIT) { NULL, 0 } };
const kro_map_si_t kro_log_handler_flag_desc_map[] = { HANDLER_FLAGS(ROW_BIT_DESC) { NULL, 0 } };
const kro_map_si_t kro_log_handler_option_map[] = { HANDLER_FLAGS(ROW_VALUE) { NULL, 0 } };
const kro_map_si_t kro_log_handler_option_desc_map[] = { HANDLER_FLAGS(ROW_VALUE_DESC) { NULL, 0 } };

const kro_map_si_t kro_error_map[] = {
    { "none", KRO_ERROR_NONE },
    { "param", KRO_ERROR_PARAM },
    { "not_found", KRO_ERROR_NOT_FOUND },
    { "internal", KRO_ERROR_INTERNAL },
    { NULL, 0 },
};

/* Must have a row for each value in kro_error_map; otherwise a value could pass kro_error_valid
   and still get the invalid-value text from kro_error_desc. */
const kro_map_si_t kro_error_desc_map[] = {
    { "No error.", KRO_ERROR_NONE },
    { "One of the function parameters was invalid.", KRO_ERROR_PARAM },
    { "The requested object was not found.", KRO_ERROR_NOT_FOUND },
    { "An unexpected internal error occurred.", KRO_ERROR_INTERNAL },
    { NULL, 0 },
};

/* Each line defines four external functions, such as kro_error_name, kro_error_value,
   kro_error_desc and kro_error_valid. A new enumeration needs its two maps above and one more line
   here. */
KRO_ENUM_ACCESSORS(kro_error)
KRO_ENUM_ACCESSORS(kro_log_flag)
KRO_ENUM_ACCESSORS(kro_log_bit)
KRO_ENUM_ACCESSORS(kro_log_option)
KRO_ENUM_ACCESSORS(kro_log_option_bit)
KRO_ENUM_ACCESSORS(kro_log_handler_flag)
KRO_ENUM_ACCESSORS(kro_log_handler_option)
