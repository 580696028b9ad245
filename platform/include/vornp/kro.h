/*
 * kro: logging, print vectors, the extended formatter, data types, strings,
 * name maps, allocation, semaphores and time of the platform code.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- name maps ---------------------------------------------------------- */

typedef struct kro_map_si_entry_s {
    /* The map holds only a pointer to the text, which in a constant table is normally a string
       literal. */
    const char *s;
    int i;
} kro_map_si_t;

/* The text-to-number and number-to-text lookups hand their answer back through the first argument,
   since the return value is an int. Both need the entry count, unlike the kro_datatype map
   functions. */
int kro_map_si_s(int *value, const char *name, const kro_map_si_t *map, int count);
int kro_map_si_i(const char **name, int value, const kro_map_si_t *map, int count);

/* An enumeration: a value map, a description map and their accessors. */
#define KRO_ENUM_DECLARE(E)                          \
    extern const kro_map_si_t E##_map[];             \
    extern const kro_map_si_t E##_desc_map[];        \
    const char *E##_name(int value);                 \
    int E##_value(const char *name, int *value);     \
    const char *E##_desc(int value);                 \
    int E##_valid(int value)

/* ---- errors ------------------------------------------------------------- */

enum {
    KRO_ERROR_NONE = 0,
    /* Errors are negative and success is 0, so a test for below 0 catches them all. */
    KRO_ERROR_PARAM = -1,
    KRO_ERROR_NOT_FOUND = -2,
    KRO_ERROR_INTERNAL = -3,
};
/* Declares kro_error_map, kro_error_name, kro_error_value and so on. These names are pasted
   together by the macro, so a text search for them does not find this line. */
KRO_ENUM_DECLARE(kro_error);

/* ---- allocation --------------------------------------------------------- */

void *kro_malloc(size_t size);
void *kro_zmalloc(size_t size);
void *kro_realloc(void *ptr, size_t size);
void *kro_memdup(const void *src, size_t len);
void *kro_memndup(const void *src, size_t len, size_t size);
/* The board code releases the results of kro_strdup and kro_zmalloc with this call; keep to it
   instead of the C library's free for kro memory. */
void kro_free(void *ptr);

/* ---- objects and print vectors ------------------------------------------ */

typedef struct kro_object_s kro_object_t;
typedef void (*kro_object_destroy_f)(kro_object_t *object);
struct kro_object_s {
    const char *type_id;
    int subtype;
    void *cookie;
    /* Each object carries its own release function, so kinds with different contents can share one
       destroy call. */
    kro_object_destroy_f destroy;
};

/* size is given separately from the type because a larger structure can start with a kro_object_t,
   as the print vector below does. */
kro_object_t *kro_object_create(int size, const char *type_id, int subtype,
                                void *cookie, kro_object_destroy_f destroy);
void kro_object_destroy(kro_object_t *object);

typedef struct kro_pvs_s kro_pvs_t;
/* The vector is passed to its own output function, which lets one function serve many vectors and
   find the state of each. */
typedef int (*kro_pvs_vprintf_f)(kro_pvs_t *pvs, const char *fmt, va_list vargs);
typedef int (*kro_pvs_isatty_f)(kro_pvs_t *pvs);

struct kro_pvs_s {
    /* As the first member it shares its address with the vector, so a kro_pvs_t pointer can be
       converted to a kro_object_t pointer and back. Putting a field before it would end that. */
    kro_object_t object;
    const char *description;
    kro_pvs_vprintf_f vprintf;
    int enabled;
    int calls;
    kro_pvs_isatty_f isatty;
};

extern const char kro_pvs_file_type_id[];   /* "kro_pvs_file" */
extern const char kro_buffer_pvs_type_id[]; /* "kro_buffer_pvs" */

/* Arrays of one element: the bare name is already a pointer, so it can be passed without & and is
   a constant address, which KRO_LOG_STRUCT_INIT needs in a static initialiser. */
extern kro_pvs_t kro_pvs_stdout[1];
extern kro_pvs_t kro_pvs_stderr[1];
extern kro_pvs_t kro_pvs_none[1];

/* The attribute has the compiler check the arguments against the format, so a mismatch shows up as
   a warning at the call. */
int kro_pvs_printf(kro_pvs_t *pvs, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int kro_pvs_vprintf(kro_pvs_t *pvs, const char *fmt, va_list vargs);
int kro_pvs_avprintf(kro_pvs_t *pvs, const char *fmt, va_list vargs);
int kro_pvs_enable(kro_pvs_t *pvs, int enable);
int kro_pvs_isatty(kro_pvs_t *pvs);
const char *kro_pvs_desc_get(kro_pvs_t *pvs);
void kro_pvs_destroy(kro_pvs_t *pvs);
kro_pvs_t *kro_pvs_fopen(const char *path, const char *mode);

kro_pvs_t *kro_pvs_buffer_create(void);
int kro_pvs_buffer_size(kro_pvs_t *pvs);
char *kro_pvs_buffer_iterate(kro_pvs_t *pvs, int *size);
char *kro_pvs_buffer_get(kro_pvs_t *pvs);
void kro_pvs_buffer_reset(kro_pvs_t *pvs);

/* The extended formatter: printf plus "%{type}" data-type conversions. */
int kro_printf(kro_pvs_t *pvs, const char *fmt, ...);
/* No format attribute on this family or on kro_dfstrdup: the "%{type}" conversions are not
   standard and the compiler would complain about them. Argument types are therefore not checked
   and need care at each call. */
int kro_vprintf(kro_pvs_t *pvs, const char *fmt, va_list vargs);
char *kro_dfstrdup(const char *fmt, ...);
char *kro_vdfstrdup(const char *fmt, va_list vargs);

/* ---- strings and bytes -------------------------------------------------- */

char *kro_strdup(const char *s);
char *kro_fstrdup(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
char *kro_vfstrdup(const char *fmt, va_list vargs);
/* size is a signed int, not the size_t of the C library's snprintf; a size_t larger than INT_MAX
   does not survive the conversion. */
int kro_snprintf(char *buf, int size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int kro_vsnprintf(char *buf, int size, const char *fmt, va_list vargs);
int kro_strlcpy(char *dst, const char *src, int size);
char *kro_strtok_r(char *s, const char *delim, char **saveptr);

typedef struct kro_tokens_s {
    int count;
    char **words;
    char *copy;
} kro_tokens_t;

kro_tokens_t *kro_strsplit(const char *s, const char *delim);
void kro_tokens_free(kro_tokens_t *tokens);
char *kro_strjoin(const char *sep, char **words, int count);
char *kro_pstrdup(const char *s, char replacement);

uint8_t *kro_bytes_from_string(const char *s, int *len);
char *kro_bytes_to_string(const uint8_t *bytes, int len, int columns);

/* ---- bitmap --------------------------------------------------------------- */

typedef struct kro_bitmap_s {
    /* The limit used by the bit functions below: valid bits run from 0 to word_count * 32 - 1.
       words must point to that many words whenever this is above 0, as those functions do not test
       it for null. */
    int word_count;
    uint32_t *words;
    /* Not consulted by the bit functions below: with last_bit 40 and two words, bit 63 can still
       be set. */
    int last_bit;
    uint32_t owned;
} kro_bitmap_t;

kro_bitmap_t *kro_bitmap_alloc(kro_bitmap_t *bmap, int bitcount);
void kro_bitmap_free(kro_bitmap_t *bmap);

/* Bit n is bit n % 32 of word n / 32; bits outside the words are ignored. */
static inline void kro_bitmap_bit_set(kro_bitmap_t *bmap, int bit)
{
    /* Bit 37 is bit 5 of word 1, mask 0x20. The sign test is needed because -1 / 32 is 0 in C and
       would pass the word check, leaving a negative shift. The unsigned 1u keeps the shift for bit
       31 defined. */
    if (bmap && bit >= 0 && bit / 32 < bmap->word_count)
        bmap->words[bit / 32] |= 1u << (bit % 32);
}

static inline void kro_bitmap_bit_clr(kro_bitmap_t *bmap, int bit)
{
    /* Like setting, this reads, changes and writes back a whole word without atomicity, so threads
       that share a bitmap need a lock even when they use different bits. */
    if (bmap && bit >= 0 && bit / 32 < bmap->word_count)
        bmap->words[bit / 32] &= ~(1u << (bit % 32));
}

static inline int kro_bitmap_bit_get(const kro_bitmap_t *bmap, int bit)
{
    /* A bit outside the words reads as 0, so the caller cannot tell it from a clear bit. */
    if (!bmap || bit < 0 || bit / 32 >= bmap->word_count)
        return 0;
    return (bmap->words[bit / 32] >> (bit % 32)) & 1;
}

/* ---- configuration tables ------------------------------------------------- */

typedef struct kro_config_setting_s {
    const char *name;
    /* Values are text, numbers included: a setting that is on is stored as "1", not as an int. */
    const char *value;
} kro_config_setting_t;

extern const kro_config_setting_t kro_config_settings[];
const char *kro_config_lookup(const char *key);
int kro_config_show(kro_pvs_t *pvs);
/* Shared by every module's <module>_config_lookup and _show. */
const char *kro_config_table_lookup(const kro_config_setting_t *table, const char *key);
/* Takes no count, so the table has to mark its own end; a board table does it with the entry { "",
   NULL }. */
int kro_config_table_show(const kro_config_setting_t *table, kro_pvs_t *pvs);
int kro_valgrind_status(void);

/* ---- logging --------------------------------------------------------------- */

enum {
    /* These numbers are bit positions, not masks: flag n belongs to bit n of common_bits, so flag
       2 is mask 0x4. Inserting one in the middle renumbers those after it and shifts the meaning
       of KRO_LOG_BITS_DEFAULT. */
    KRO_LOG_FLAG_MSG = 0,
    KRO_LOG_FLAG_FATAL = 1,
    KRO_LOG_FLAG_ERROR = 2,
    KRO_LOG_FLAG_WARN = 3,
    KRO_LOG_FLAG_INFO = 4,
    KRO_LOG_FLAG_VERBOSE = 5,
    KRO_LOG_FLAG_TRACE = 6,
    KRO_LOG_FLAG_INTERNAL = 7,
    KRO_LOG_FLAG_BUG = 8,
    KRO_LOG_FLAG_FTRACE = 9,
    KRO_LOG_FLAG_SYSLOG_EMERG = 10,
    KRO_LOG_FLAG_SYSLOG_ALERT = 11,
    KRO_LOG_FLAG_SYSLOG_CRIT = 12,
    KRO_LOG_FLAG_SYSLOG_ERROR = 13,
    KRO_LOG_FLAG_SYSLOG_WARN = 14,
    KRO_LOG_FLAG_SYSLOG_NOTICE = 15,
    KRO_LOG_FLAG_SYSLOG_INFO = 16,
    KRO_LOG_FLAG_SYSLOG_DEBUG = 17,
    /* One past the highest flag, so it has to stay last. The masks are 32 bits wide, which bounds
       how far it can grow. */
    KRO_LOG_FLAG_COUNT = 18,
};

enum {
    /* Bit positions in the options field, numbered separately from the flags above. */
    KRO_LOG_OPTION_ENABLE = 0,
    KRO_LOG_OPTION_FILE_LINE = 1,
    KRO_LOG_OPTION_FUNC = 2,
    KRO_LOG_OPTION_TIMESTAMP = 3,
    KRO_LOG_OPTION_COUNT = 4,
};

/* With one bit for each flag this switches on all but verbose (5), trace (6) and function trace
   (9). A new flag stays off by default until its bit is added here. */
#define KRO_LOG_BITS_DEFAULT 0x3fd9fu
/* Bits 0 and 3: logging enabled, with a timestamp. File, line and function are left out by
   default. */
#define KRO_LOG_OPTIONS_DEFAULT 0x9u

KRO_ENUM_DECLARE(kro_log_flag);
KRO_ENUM_DECLARE(kro_log_bit);
KRO_ENUM_DECLARE(kro_log_option);
KRO_ENUM_DECLARE(kro_log_option_bit);

/* Receives one finished string without arguments, so an output function must not use str as a
   format: a percent sign in it is plain text. */
typedef void (*kro_log_f)(void *cookie, int flag, const char *str);

typedef struct kro_log_s {
    const char *name;
    uint32_t options;
    uint32_t common_bits;
    /* Names the module's own flags, whose states are in custom_bits. They are numbered apart from
       the common flags, so custom flag 2 and KRO_LOG_FLAG_ERROR are unrelated. */
    const kro_map_si_t *custom_map;
    uint32_t custom_bits;
    kro_log_f logf;
    void *cookie;
    /* The link sits in the object itself, so an object can be in one list at a time and must stay
       in memory while it is linked. */
    struct kro_log_s *next;
    int env_read;
    /* A text name of the destination. It goes together with logf and cookie, which is why
       kro_logf_set takes all three; changing one alone leaves them inconsistent. */
    const char *dest;
} kro_log_t;

/* Fits kro_log_f and goes with a print vector as its cookie, as in the default of stderr below. */
void kro_pvs_logf(void *cookie, int flag, const char *str);

/* The values are positional, so their order must follow the fields of kro_log_s; a field added in
   the middle there needs a value here too. The object starts unlinked, with no custom flags and
   writing to stderr. */
#define KRO_LOG_STRUCT_INIT(modname)                                          \
    {                                                                         \
        modname, KRO_LOG_OPTIONS_DEFAULT, KRO_LOG_BITS_DEFAULT, NULL, 0,      \
        kro_pvs_logf, kro_pvs_stderr, NULL, 0, "{stderr}"                     \
    }

extern kro_log_t __kro_log_kro__;

typedef struct kro_ratelimiter_s kro_ratelimiter_t;
struct kro_ratelimiter_s {
    uint64_t interval;
    uint64_t burst;
    uint64_t tat;
    /* Gets the limiter itself, so a clock function can find the state it belongs to without a
       global variable. */
    uint64_t (*time_source)(kro_ratelimiter_t *rl);
};

void kro_ratelimiter_init(kro_ratelimiter_t *rl, uint64_t interval, uint64_t burst,
                          uint64_t (*time_source)(kro_ratelimiter_t *rl));
uint64_t kro_ratelimiter_next_allowed_time(kro_ratelimiter_t *rl);
int kro_ratelimiter_limit(kro_ratelimiter_t *rl, uint64_t now);

/* Takes the caller's object rather than a description of it. Board modules pass a file-scope
   object from their initialiser, so it lasts as long as the library is loaded. */
void kro_log_register(kro_log_t *log);
kro_log_t *kro_log_find(const char *name);
kro_log_t *kro_log_list(void);
void kro_logf_set(kro_log_t *log, const char *dest, kro_log_f logf, void *cookie);
void kro_logf_set_all(const char *dest, kro_log_f logf, void *cookie);
/* The function and its cookie come back through the two pointers and belong together: save and
   restore them as a pair. */
void kro_logf_get(kro_log_t *log, kro_log_f *logf, void **cookie);
kro_pvs_t *kro_log_pvs_set(kro_log_t *log, kro_pvs_t *pvs);
void kro_log_pvs_set_all(kro_pvs_t *pvs);
kro_pvs_t *kro_log_pvs_get(kro_log_t *log);

/* Normally reached through the KRO_LOG macros, which fill in func, file and line and pass NULL for
   the limiter and 0 for the time. */
void kro_log_common(kro_log_t *log, int flag, kro_ratelimiter_t *rl, uint64_t time,
                    const char *func, const char *file, int line, const char *fmt, ...);
void kro_log_vcommon(kro_log_t *log, int flag, kro_ratelimiter_t *rl, uint64_t time,
                     const char *func, const char *file, int line, const char *fmt,
                     va_list vargs);
void kro_log_custom(kro_log_t *log, int flag, kro_ratelimiter_t *rl, uint64_t time,
                    const char *func, const char *file, int line, const char *fmt, ...);
void kro_log_vcustom(kro_log_t *log, int flag, kro_ratelimiter_t *rl, uint64_t time,
                     const char *func, const char *file, int line, const char *fmt,
                     va_list vargs);
int kro_log_enabled(kro_log_t *log, int flag);
int kro_log_custom_enabled(kro_log_t *log, int flag);

/* The flag_ calls take a flag's name and the fid_ calls its number. */
int kro_log_flag_set(kro_log_t *log, const char *name, int on);
int kro_log_flag_set_all(const char *name, int on);
int kro_log_flag_get(kro_log_t *log, const char *name);
int kro_log_fid_set(kro_log_t *log, int flag, int on);
int kro_log_fid_set_all(int flag, int on);
int kro_log_fid_get(kro_log_t *log, int flag);
int kro_log_custom_fid_set(kro_log_t *log, int flag, int on);
int kro_log_custom_fid_set_all(int flag, int on);
int kro_log_custom_fid_get(kro_log_t *log, int flag);
/* Here the plain call takes the number and the option_name_ call the text, the reverse of the flag
   calls. */
int kro_log_option_set(kro_log_t *log, int option, int on);
int kro_log_option_set_all(int option, int on);
int kro_log_option_get(kro_log_t *log, int option);
int kro_log_option_name_set(kro_log_t *log, const char *name, int on);
int kro_log_option_name_set_all(const char *name, int on);
int kro_log_option_name_get(kro_log_t *log, const char *name);
int kro_log_show(kro_log_t *log, kro_pvs_t *pvs);
int kro_log_syslog_level_map(const char *name, uint32_t *bits);

/*
 * Thin logging layer: every module logs through its own object, with the
 * calling function, file and line filled in here. The message text carries
 * the "[module] " prefix itself.
 */
#define KRO_LOG_FLAG(log, flag, ...) \
    kro_log_common((log), (flag), NULL, 0, __func__, __FILE__, __LINE__, __VA_ARGS__)
#define KRO_LOG_MSG(log, ...) KRO_LOG_FLAG(log, KRO_LOG_FLAG_MSG, __VA_ARGS__)
#define KRO_LOG_ERROR(log, ...) KRO_LOG_FLAG(log, KRO_LOG_FLAG_ERROR, __VA_ARGS__)
#define KRO_LOG_WARN(log, ...) KRO_LOG_FLAG(log, KRO_LOG_FLAG_WARN, __VA_ARGS__)
#define KRO_LOG_INFO(log, ...) KRO_LOG_FLAG(log, KRO_LOG_FLAG_INFO, __VA_ARGS__)
#define KRO_LOG_VERBOSE(log, ...) KRO_LOG_FLAG(log, KRO_LOG_FLAG_VERBOSE, __VA_ARGS__)
/* The arguments are evaluated before the call even when the level is off, so guard costly ones
   with kro_log_enabled. The same holds for the other levels. */
#define KRO_LOG_TRACE(log, ...) KRO_LOG_FLAG(log, KRO_LOG_FLAG_TRACE, __VA_ARGS__)
#define KRO_LOG_INTERNAL(log, ...) KRO_LOG_FLAG(log, KRO_LOG_FLAG_INTERNAL, __VA_ARGS__)
#define KRO_LOG_BUG(log, ...) KRO_LOG_FLAG(log, KRO_LOG_FLAG_BUG, __VA_ARGS__)

/*
 * Syslog-level messages store a constant reference record first. fmt is the
 * message without its module prefix; the prefix "[" module "] " is added.
 */
extern const char *kro_syslog_reference;

/* The two steps are needed for __LINE__: an argument of # is not expanded, so KRO_STR__(__LINE__)
   gives "__LINE__", while KRO_STR_ expands it first and gives, say, "120". */
#define KRO_STR__(x) #x
#define KRO_STR_(x) KRO_STR__(x)
/* Builds one constant by joining adjacent string literals, so module, level, fmt and doc must all
   be literals; a variable here does not compile. */
#define KRO_SYSLOG_REF_(module, level, fmt, doc)                                   \
    "KRO_SYSLOG_REFERENCE:{'module': \"\"\"" module "\"\"\",'level': \"\"\"" level \
    "\"\"\",'file': \"\"\"" __FILE__ "\"\"\",'line': \"\"\"" KRO_STR_(__LINE__)    \
    "\"\"\",'format': \"\"\"" fmt "\"\"\",'doc': \"\"\"" doc "\"\"\",}"
/* With module "acme" and fmt "fan %d" the logged format is "[acme] fan %d". The do-while makes the
   two statements act as one after an if without braces, and ## drops the comma when there are no
   arguments. */
#define KRO_SYSLOG(log, flag, module, level, doc, fmt, ...)                        \
    do {                                                                           \
        kro_syslog_reference = KRO_SYSLOG_REF_(module, level, fmt, doc);           \
        KRO_LOG_FLAG(log, flag, "[" module "] " fmt, ##__VA_ARGS__);               \
    } while (0)
#define KRO_SYSLOG_WARN(log, module, doc, fmt, ...) \
    KRO_SYSLOG(log, KRO_LOG_FLAG_SYSLOG_WARN, module, "WARN", doc, fmt, ##__VA_ARGS__)
#define KRO_SYSLOG_CRIT(log, module, doc, fmt, ...) \
    KRO_SYSLOG(log, KRO_LOG_FLAG_SYSLOG_CRIT, module, "CRIT", doc, fmt, ##__VA_ARGS__)
#define KRO_SYSLOG_INFO(log, module, doc, fmt, ...) \
    KRO_SYSLOG(log, KRO_LOG_FLAG_SYSLOG_INFO, module, "INFO", doc, fmt, ##__VA_ARGS__)

/* ---- fatal stop and module start-up -------------------------------------- */

void kro_die(const char *func, const char *file, int line, const char *fmt, ...)
    __attribute__((noreturn));
/* kro_die does not return, so nothing after this is run, including any release of locks or memory. */
#define KRO_DIE(...) kro_die(__func__, __FILE__, __LINE__, __VA_ARGS__)

void __kro_module_init__(void);
void __kro_module_denit__(void);
int kro_modules_init(void);

/* ---- data types ------------------------------------------------------------ */

typedef struct kro_datatype_s kro_datatype_t;

typedef struct kro_datatype_context_s {
    /* Leads a conversion to the cookie of its type, so one function can serve several types that
       differ only in their data. */
    kro_datatype_t *dt;
    kro_pvs_t *pvs;
} kro_datatype_context_t;

/* Both operations take their own arguments from the list and advance it. */
typedef int (*kro_datatype_from_text_f)(kro_datatype_context_t *ctx, const char *text,
                                        va_list *vargs);
/* The list is passed by pointer since only the conversion knows how many arguments it takes and of
   which types. Passed by value, the caller could not go on with the next argument. */
typedef int (*kro_datatype_to_text_f)(kro_datatype_context_t *ctx, va_list *vargs,
                                      char **text);

struct kro_datatype_s {
    /* A type is looked up by this code together with its name, so registering and removing it need
       both. */
    char code;
    const char *name;
    const char *desc;
    kro_datatype_from_text_f from_text;
    kro_datatype_to_text_f to_text;
    void *cookie;
    kro_datatype_t *next;
    kro_datatype_t *prev;
};

int kro_datatype_register(char code, const char *name, const char *desc,
                          kro_datatype_from_text_f from_text, kro_datatype_to_text_f to_text,
                          void *cookie);
int kro_datatype_register_struct(const kro_datatype_t *dt);
int kro_datatype_unregister(char code, const char *name);
kro_datatype_t *kro_datatype_find(char code, const char *name);
/* No count is passed here or in the map searches below, so the map has to carry an end marker of
   its own. A map made only for kro_map_si_s, which is given a count, may lack one. */
int kro_datatype_register_map(char code, const char *name, const char *desc,
                              const kro_map_si_t *map);
int kro_datatype_register_fmap(char code, const char *name, const char *desc,
                               const kro_map_si_t *map);
const kro_map_si_t *kro_datatype_map_find_value(const kro_map_si_t *map, const char *text);
const kro_map_si_t *kro_datatype_map_find_name(const kro_map_si_t *map, int value);
int kro_datatype_fs_int(const char *text, int *value);
int kro_datatypes_init(void);
void kro_datatypes_denit(void);

int kro_sparse(char **texts, kro_pvs_t *pvs, const char *spec, ...);
/* Takes the list by value, so the caller cannot read on from it afterwards. kro_avsparse takes a
   pointer instead, for callers that have more arguments to fetch. */
int kro_vsparse(char **texts, kro_pvs_t *pvs, const char *spec, va_list vargs);
int kro_avsparse(char **texts, kro_pvs_t *pvs, const char *spec, va_list *vargs);
int kro_avsparse_type(const char *text, kro_pvs_t *pvs, char code, const char *name,
                      va_list *vargs);

/* ---- semaphores, time, sleep, thread names -------------------------------- */

typedef struct kro_sem_s kro_sem_t;
#define KRO_SEM_CREATE_F_EVENTFD 0x1

kro_sem_t *kro_sem_create(int count);
kro_sem_t *kro_sem_create_flags(int count, uint32_t flags);
void kro_sem_destroy(kro_sem_t *sem);
int kro_sem_give(kro_sem_t *sem);
int kro_sem_take(kro_sem_t *sem);
/* The timeout is unsigned, so a negative number turns into an enormously long wait; check computed
   times before the call. The same goes for kro_sleep_usecs. */
int kro_sem_take_timeout(kro_sem_t *sem, uint64_t usecs);

int kro_sleep_usecs(uint64_t usecs);
int kro_thread_name_set(const char *name);
char *kro_thread_name_get(char *name, int size);
uint64_t kro_time_monotonic(void);
uint64_t kro_time_realtime(void);
uint64_t kro_time_thread(void);

/* ---- log handler ---------------------------------------------------------- */

enum {
    /* These are masks, unlike the KRO_LOG_FLAG numbers, and are combined with |: syslog and stderr
       together are 0xa. */
    KRO_LOG_HANDLER_FLAG_TO_DBGLOG = 0x1,
    KRO_LOG_HANDLER_FLAG_TO_SYSLOG = 0x2,
    KRO_LOG_HANDLER_FLAG_TO_STDOUT = 0x4,
    KRO_LOG_HANDLER_FLAG_TO_STDERR = 0x8,
};

KRO_ENUM_DECLARE(kro_log_handler_flag);
KRO_ENUM_DECLARE(kro_log_handler_option);

typedef struct kro_log_handler_config_s {
    uint32_t flags;
    const char *path;
    uint32_t max_size;
    uint32_t max_files;
    uint32_t facility;
} kro_log_handler_config_t;

/* The structure is left undefined here, so users hold only pointers and cannot create one on the
   stack or read its fields. */
typedef struct kro_log_handler_s kro_log_handler_t;

kro_log_handler_t *kro_log_handler_create(const kro_log_handler_config_t *config);
void kro_log_handler_destroy(kro_log_handler_t *handler);
/* Has the signature of kro_log_f, with the handler in the place of the cookie, so both can be
   given to kro_logf_set. Point the logs elsewhere before destroying the handler, or they keep a
   dead pointer. */
void kro_log_handler_logf(void *handler, int flag, const char *str);
void kro_log_handler_init(void);
void kro_log_handler_denit(void);
int kro_log_handler_basic_init_all(const char *ident, const char *path, uint32_t max_size,
                                   uint32_t max_files);
void kro_log_handler_basic_denit_all(void);

#ifdef __cplusplus
}
#endif
