/* Log objects, the process-wide registry, log calls and the rate limiter. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <vornp/kro.h>

/* Keeps a linked list of log objects and decides, for each log call, whether a message is let
   through and where its text goes. A call passes the log's flag bits, then an optional rate
   limiter, and is then formatted as one line and handed to the log's sink function together with
   its cookie. Flag and option bits pick up settings from environment variables, read once at
   registration or first use, and the set functions change them. The _all forms walk the list, so
   they reach just the logs registered by then. */
kro_log_t __kro_log_kro__ = KRO_LOG_STRUCT_INIT("kro");

const char *kro_syslog_reference;

static kro_log_t *registry__;

/* Both counts must stay below 32, since shifting a 32-bit one by 32 is undefined. A count of 4
   gives the mask 0xf. */
#define ALL_FLAG_BITS ((1u << KRO_LOG_FLAG_COUNT) - 1)
#define ALL_OPTION_BITS ((1u << KRO_LOG_OPTION_COUNT) - 1)

static int custom_count__(const kro_log_t *log)
{
    int n = 0;

    if (log->custom_map)
        while (log->custom_map[n].s)
            n++;
    return n;
}

/* Bits are only ORed in, so the environment can turn flags and options on but not off. Names are
   found by substring search, not split at separators: the value "ftrace" also contains "trace" and
   so sets bits 9 and 6. A log named kro reads kro_log_flags and kro_log_options. */
static void env_read__(kro_log_t *log)
{
    char var[64];
    const char *value;
    int i;

    snprintf(var, sizeof(var), "%s_log_flags", log->name);
    value = getenv(var);
    if (value) {
        for (i = 0; kro_log_flag_map[i].s; i++)
            if (strstr(value, kro_log_flag_map[i].s))
                log->common_bits |= 1u << kro_log_flag_map[i].i;
        if (strstr(value, "all"))
            log->common_bits |= ALL_FLAG_BITS;
        /* The bit here is the row's position, while kro_log_flag_set uses the row's value. The two
           agree only if a custom map numbers its rows 0, 1, 2 and so on. */
        if (log->custom_map) {
            for (i = 0; log->custom_map[i].s; i++)
                if (strstr(value, log->custom_map[i].s) || strstr(value, "all"))
                    log->custom_bits |= 1u << i;
        }
    }
    snprintf(var, sizeof(var), "%s_log_options", log->name);
    value = getenv(var);
    if (value) {
        for (i = 0; kro_log_option_map[i].s; i++)
            if (strstr(value, kro_log_option_map[i].s))
                log->options |= 1u << kro_log_option_map[i].i;
        if (strstr(value, "all"))
            log->options |= ALL_OPTION_BITS;
    }
    log->env_read = 1;
}

void kro_log_register(kro_log_t *log)
{
    kro_log_t *l;

    if (!log)
        return;
    /* Adding a log twice would overwrite its next pointer and could close the list into a loop, so
       a known log is left alone. */
    for (l = registry__; l; l = l->next)
        if (l == log)
            return;
    /* The caller's object itself becomes the list node. It must stay alive as long as the list is
       walked, and the newest log comes first. */
    log->next = registry__;
    registry__ = log;
    if (!log->env_read)
        env_read__(log);
}

kro_log_t *kro_log_find(const char *name)
{
    kro_log_t *l;

    for (l = registry__; l && name; l = l->next)
        if (l->name && !strcmp(l->name, name))
            return l;
    return NULL;
}

kro_log_t *kro_log_list(void)
{
    return registry__;
}

void kro_logf_set(kro_log_t *log, const char *dest, kro_log_f logf, void *cookie)
{
    if (!log)
        return;
    /* The pointers are stored as given, so the string and the cookie must outlive their use by
       this log. */
    log->dest = dest;
    log->logf = logf;
    log->cookie = cookie;
}

void kro_logf_set_all(const char *dest, kro_log_f logf, void *cookie)
{
    kro_log_t *l;

    for (l = registry__; l; l = l->next)
        kro_logf_set(l, dest, logf, cookie);
}

void kro_logf_get(kro_log_t *log, kro_log_f *logf, void **cookie)
{
    if (!log)
        return;
    if (logf)
        *logf = log->logf;
    if (cookie)
        *cookie = log->cookie;
}

kro_pvs_t *kro_log_pvs_set(kro_log_t *log, kro_pvs_t *pvs)
{
    kro_pvs_t *old;

    if (!log)
        return NULL;
    old = log->cookie;
    log->logf = kro_pvs_logf;
    log->cookie = pvs;
    return old;
}

void kro_log_pvs_set_all(kro_pvs_t *pvs)
{
    kro_log_t *l;

    for (l = registry__; l; l = l->next)
        kro_log_pvs_set(l, pvs);
}

kro_pvs_t *kro_log_pvs_get(kro_log_t *log)
{
    /* The cookie has no type of its own. Comparing the sink function is what shows that it is a
       kro_pvs_t and not some other sink's data. */
    if (log && log->logf == kro_pvs_logf)
        return log->cookie;
    return NULL;
}

int kro_log_enabled(kro_log_t *log, int flag)
{
    /* A log that was never registered still gets its environment settings here, at its first
       check. */
    if (!log->env_read)
        env_read__(log);
    /* Without a sink nothing counts as enabled. The range test must come before the shift below,
       which is undefined for negative counts or counts of 32 and more. */
    if (!log->logf || flag < 0 || flag >= 32)
        return 0;
    return (log->common_bits >> flag) & 1;
}

int kro_log_custom_enabled(kro_log_t *log, int flag)
{
    if (!log->env_read)
        env_read__(log);
    if (!log->logf || flag < 0 || flag >= 32)
        return 0;
    return (log->custom_bits >> flag) & 1;
}

/* Builds the line in the order time stamp, message, function, file and line, newline. flag is the
   caller's own flag number, while sink_flag is what the sink is told; they differ for custom
   flags. */
static void emit__(kro_log_t *log, int flag, int sink_flag, const char *func, const char *file,
                   int line, const char *fmt, va_list vargs)
{
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    char *text;

    if (log->options & (1u << KRO_LOG_OPTION_TIMESTAMP)) {
        struct timeval tv;
        struct tm tm;
        char stamp[64];

        gettimeofday(&tv, NULL);
        localtime_r(&tv.tv_sec, &tm);
        strftime(stamp, sizeof(stamp), "%m-%d %T", &tm);
        kro_pvs_printf(pvs, "%s.%.06d ", stamp, (int)tv.tv_usec);
    }
    kro_vprintf(pvs, fmt, vargs);
    if (log->options & (1u << KRO_LOG_OPTION_FUNC))
        kro_pvs_printf(pvs, " [%s]", func ? func : "");
    /* A fatal message carries its source position even when the file_line option is off. */
    if ((log->options & (1u << KRO_LOG_OPTION_FILE_LINE)) || flag == KRO_LOG_FLAG_FATAL)
        kro_pvs_printf(pvs, " [%s:%d]", file ? file : "", line);
    kro_pvs_printf(pvs, "\n");
    /* The text is used after its buffer object is destroyed and freed once the sink returns, so a
       sink that wants to keep it must copy it. */
    text = kro_pvs_buffer_get(pvs);
    kro_pvs_destroy(pvs);
    if (text)
        log->logf(log->cookie, sink_flag, text);
    kro_free(text);
}

void kro_log_vcommon(kro_log_t *log, int flag, kro_ratelimiter_t *rl, uint64_t time,
                     const char *func, const char *file, int line, const char *fmt,
                     va_list vargs)
{
    /* Flags 0 and 1, msg and fatal in the flag map, skip the bit test and can't be switched off by
       clearing bits. They still need a sink, which is why logf is tested again below. */
    if (flag >= 2 && !kro_log_enabled(log, flag))
        return;
    /* The limiter comes after the flag test so that a disabled message uses up none of its
       allowance. A null rl means no limit; it is tested here because kro_ratelimiter_limit answers
       -1 for null, which would drop the message. */
    if (rl && kro_ratelimiter_limit(rl, time) < 0)
        return;
    if (!log->logf)
        return;
    emit__(log, flag, flag, func, file, line, fmt, vargs);
}

void kro_log_common(kro_log_t *log, int flag, kro_ratelimiter_t *rl, uint64_t time,
                    const char *func, const char *file, int line, const char *fmt, ...)
{
    va_list vargs;

    va_start(vargs, fmt);
    kro_log_vcommon(log, flag, rl, time, func, file, line, fmt, vargs);
    va_end(vargs);
}

void kro_log_vcustom(kro_log_t *log, int flag, kro_ratelimiter_t *rl, uint64_t time,
                     const char *func, const char *file, int line, const char *fmt,
                     va_list vargs)
{
    if (!kro_log_custom_enabled(log, flag))
        return;
    if (rl && kro_ratelimiter_limit(rl, time) < 0)
        return;
    if (!log->logf)
        return;
    /* Sinks know only the common flags, so every custom message reaches them as info. */
    emit__(log, flag, KRO_LOG_FLAG_INFO, func, file, line, fmt, vargs);
}

void kro_log_custom(kro_log_t *log, int flag, kro_ratelimiter_t *rl, uint64_t time,
                    const char *func, const char *file, int line, const char *fmt, ...)
{
    va_list vargs;

    va_start(vargs, fmt);
    kro_log_vcustom(log, flag, rl, time, func, file, line, fmt, vargs);
    va_end(vargs);
}

/* ---- control ---- */

static void bit_change__(uint32_t *bits, int bit, int on)
{
    /* Out-of-range bits are ignored silently, so the setters that call this still report 1 for
       them. */
    if (bit < 0 || bit >= 32)
        return;
    if (on)
        *bits |= 1u << bit;
    else
        *bits &= ~(1u << bit);
}

/* Returns 1 if the name was known and 0 if not. It doesn't read the environment first, so a flag
   cleared before the log's first use can be turned on again by env_read__. */
int kro_log_flag_set(kro_log_t *log, const char *name, int on)
{
    int value;

    if (!strcmp(name, "all")) {
        log->common_bits = on ? 0xffffffffu : 0;
        log->custom_bits = on ? 0xffffffffu : 0;
        return 1;
    }
    /* The custom map is searched first, so a custom flag hides a common flag of the same name. */
    if (log->custom_map && kro_map_si_s(&value, name, log->custom_map, 0)) {
        bit_change__(&log->custom_bits, value, on);
        return 1;
    }
    if (kro_map_si_s(&value, name, kro_log_flag_map, 0)) {
        bit_change__(&log->common_bits, value, on);
        return 1;
    }
    return 0;
}

int kro_log_flag_set_all(const char *name, int on)
{
    kro_log_t *l;

    for (l = registry__; l; l = l->next)
        kro_log_flag_set(l, name, on);
    return 0;
}

int kro_log_flag_get(kro_log_t *log, const char *name)
{
    int value;

    /* The answer is 1 as soon as one common bit is set; custom bits are not looked at. */
    if (!strcmp(name, "all"))
        return log->common_bits ? 1 : 0;
    if (log->custom_map && kro_map_si_s(&value, name, log->custom_map, 0))
        return value >= 0 && value < 32 ? (log->custom_bits >> value) & 1 : 0;
    if (kro_map_si_s(&value, name, kro_log_flag_map, 0))
        return (log->common_bits >> value) & 1;
    return -1;
}

int kro_log_fid_set(kro_log_t *log, int flag, int on)
{
    if (!log)
        return 0;
    bit_change__(&log->common_bits, flag, on);
    return 1;
}

int kro_log_fid_set_all(int flag, int on)
{
    kro_log_t *l;

    for (l = registry__; l; l = l->next)
        kro_log_fid_set(l, flag, on);
    return 0;
}

int kro_log_fid_get(kro_log_t *log, int flag)
{
    if (!log)
        return -1;
    return flag >= 0 && flag < 32 ? (log->common_bits >> flag) & 1 : 0;
}

int kro_log_custom_fid_set(kro_log_t *log, int flag, int on)
{
    if (!log)
        return 0;
    bit_change__(&log->custom_bits, flag, on);
    return 1;
}

int kro_log_custom_fid_set_all(int flag, int on)
{
    kro_log_t *l;

    for (l = registry__; l; l = l->next)
        kro_log_custom_fid_set(l, flag, on);
    return 0;
}

int kro_log_custom_fid_get(kro_log_t *log, int flag)
{
    if (!log)
        return -1;
    return flag >= 0 && flag < 32 ? (log->custom_bits >> flag) & 1 : 0;
}

int kro_log_option_set(kro_log_t *log, int option, int on)
{
    if (!log)
        return 0;
    bit_change__(&log->options, option, on);
    return 1;
}

int kro_log_option_set_all(int option, int on)
{
    kro_log_t *l;

    for (l = registry__; l; l = l->next)
        kro_log_option_set(l, option, on);
    return 0;
}

/* A null log reads as "off" here, whereas the fid getters answer -1 for it. */
int kro_log_option_get(kro_log_t *log, int option)
{
    if (!log || option < 0 || option >= 32)
        return 0;
    return (log->options >> option) & 1;
}

int kro_log_option_name_set(kro_log_t *log, const char *name, int on)
{
    int value;

    /* An unknown name gives -1. Otherwise the result is that of kro_log_option_set: 1, or 0 for a
       null log. */
    if (!kro_map_si_s(&value, name, kro_log_option_map, 0))
        return -1;
    return kro_log_option_set(log, value, on);
}

int kro_log_option_name_set_all(const char *name, int on)
{
    kro_log_t *l;

    for (l = registry__; l; l = l->next)
        kro_log_option_name_set(l, name, on);
    return 0;
}

int kro_log_option_name_get(kro_log_t *log, const char *name)
{
    int value;

    if (!kro_map_si_s(&value, name, kro_log_option_map, 0))
        return -1;
    return kro_log_option_get(log, value);
}

static void show_options__(kro_log_t *log, kro_pvs_t *pvs, int set, const char *none)
{
    int i, n = 0;

    for (i = 0; kro_log_option_map[i].s; i++) {
        /* The extracted bit is 0 or 1, so set must be exactly 0 or 1 to select the disabled or the
           enabled names. */
        if ((int)((log->options >> kro_log_option_map[i].i) & 1) == set) {
            kro_printf(pvs, "%s ", kro_log_option_map[i].s);
            n++;
        }
    }
    if (!n)
        kro_printf(pvs, "%s", none);
    kro_printf(pvs, "\n");
}

static void show_flags__(kro_log_t *log, kro_pvs_t *pvs, int set, const char *none)
{
    int i, n = 0;

    for (i = 0; kro_log_flag_map[i].s; i++) {
        if ((int)((log->common_bits >> kro_log_flag_map[i].i) & 1) == set) {
            kro_printf(pvs, "%s ", kro_log_flag_map[i].s);
            n++;
        }
    }
    /* custom_bits has 32 bits, so rows past the 32nd are not shown. */
    for (i = 0; i < custom_count__(log) && i < 32; i++) {
        if ((int)((log->custom_bits >> i) & 1) == set) {
            kro_printf(pvs, "%s ", log->custom_map[i].s);
            n++;
        }
    }
    if (!n)
        kro_printf(pvs, "%s", none);
    kro_printf(pvs, "\n");
}

int kro_log_show(kro_log_t *log, kro_pvs_t *pvs)
{
    kro_printf(pvs, "name: %s\n", log->name);
    kro_printf(pvs, "dest: %s\n", log->dest ? log->dest : "");
    kro_printf(pvs, "enabled options: ");
    show_options__(log, pvs, 1, "none.");
    kro_printf(pvs, "disabled options: ");
    show_options__(log, pvs, 0, "none. ");
    kro_printf(pvs, "enabled: ");
    show_flags__(log, pvs, 1, "none.");
    kro_printf(pvs, "disabled: ");
    show_flags__(log, pvs, 0, "none");
    return 0;
}

/* Read against the numbers in the flag map, 0x3fd03 holds msg, fatal, bug and the syslog flags,
   and "warnings" adds error, internal and warn. No level includes ftrace, bit 9. An unknown or
   null name still stores the widest mask, 0x3fdff, but returns -1. */
int kro_log_syslog_level_map(const char *name, uint32_t *bits)
{
    static const struct {
        const char *name;
        uint32_t bits;
    } levels[] = {
        { "emergencies", 0x3fd03 }, { "alerts", 0x3fd87 },      { "critical", 0x3fd87 },
        { "errors", 0x3fd87 },      { "warnings", 0x3fd8f },    { "notifications", 0x3fd9f },
        { "informational", 0x3fdbf }, { "verbose", 0x3fdbf },   { "debugging", 0x3fdff },
        { "trace", 0x3fdff },
    };
    size_t i;

    if (!bits)
        return -1;
    for (i = 0; name && i < sizeof(levels) / sizeof(levels[0]); i++) {
        if (!strcmp(name, levels[i].name)) {
            *bits = levels[i].bits;
            return 0;
        }
    }
    *bits = 0x3fdff;
    return -1;
}

/* ---- rate limiter ---- */

void kro_ratelimiter_init(kro_ratelimiter_t *rl, uint64_t interval, uint64_t burst,
                          uint64_t (*time_source)(kro_ratelimiter_t *rl))
{
    if (!rl)
        return;
    rl->interval = interval;
    rl->burst = burst;
    rl->tat = 0;
    rl->time_source = time_source;
}

uint64_t kro_ratelimiter_next_allowed_time(kro_ratelimiter_t *rl)
{
    /* tat is the time up to which allowed calls have already used the schedule. A call may come
       early by up to burst intervals; the comparison keeps the unsigned subtraction from wrapping
       below zero. */
    uint64_t span = rl->burst * rl->interval;

    return rl->tat < span ? 0 : rl->tat - span;
}

/* Returns 0 to allow and -1 to refuse. With interval 100, burst 2 and now 1000, three calls pass
   and move tat to 1100, 1200 and 1300. The fourth is refused, because the next allowed time is
   then 1100. */
int kro_ratelimiter_limit(kro_ratelimiter_t *rl, uint64_t now)
{
    if (!rl)
        return -1;
    if (now == 0 && rl->time_source)
        now = rl->time_source(rl);
    /* With no clock at all, nothing ever wins allowance back: burst + 1 calls pass from a fresh
       limiter and later ones are refused. */
    if (now == 0) {
        if (kro_ratelimiter_next_allowed_time(rl) != 0)
            return -1;
        rl->tat += rl->interval;
        return 0;
    }
    if (now < kro_ratelimiter_next_allowed_time(rl))
        return -1;
    /* Starting from the later of tat and now means that idle time isn't saved up beyond the burst.
       A refused call leaves tat unchanged. */
    rl->tat = (rl->tat > now ? rl->tat : now) + rl->interval;
    return 0;
}
