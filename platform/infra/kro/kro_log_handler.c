/* A log sink for syslog, the console and a size-rotated debug-log file. */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <vornp/kro.h>

/* Writes finished log lines to syslog, the console and a log file, as chosen by flag bits in the
   handler's configuration. A handler is the cookie of kro_log_handler_logf, which passes each line
   to the chosen outputs. File output goes through a stream and semaphore owned by the handler,
   while all handlers share one console semaphore. The basic functions manage a single shared
   handler and attach it to, or detach it from, every registered log. */
struct kro_log_handler_s {
    kro_log_handler_config_t config;
    kro_sem_t *file_sem;
    FILE *stream;
};

static kro_sem_t *console_sem__;
static kro_log_handler_t *basic__;

void kro_log_handler_init(void)
{
    if (!console_sem__)
        console_sem__ = kro_sem_create(1);
}

void kro_log_handler_denit(void)
{
    if (console_sem__) {
        kro_sem_destroy(console_sem__);
        console_sem__ = NULL;
    }
}

kro_log_handler_t *kro_log_handler_create(const kro_log_handler_config_t *config)
{
    kro_log_handler_t *h = kro_zmalloc(sizeof(*h));

    h->config = *config;
    /* The struct copy also took the caller's path pointer. Clearing it leaves the handler with its
       own duplicate or null, which is what destroy frees. */
    h->config.path = NULL;
    if (config->path) {
        h->config.path = kro_strdup(config->path);
        h->stream = fopen(h->config.path, "a");
        h->file_sem = kro_sem_create(1);
    }
    return h;
}

void kro_log_handler_destroy(kro_log_handler_t *h)
{
    if (!h)
        return;
    if (h->stream)
        fclose(h->stream);
    if (h->file_sem)
        kro_sem_destroy(h->file_sem);
    kro_free((char *)h->config.path);
    kro_free(h);
}

static void rotate__(kro_log_handler_t *h)
{
    char from[4200], to[4200];
    int n;

    /* Goes from the highest number down so that no file is overwritten before it has moved. With
       max_files 3, .2 becomes .3, .1 becomes .2, and the current file then becomes .1. Renames of
       files that don't exist just fail. */
    for (n = (int)h->config.max_files - 1; n >= 1; n--) {
        snprintf(from, sizeof(from), "%s.%d", h->config.path, n);
        snprintf(to, sizeof(to), "%s.%d", h->config.path, n + 1);
        rename(from, to);
    }
    fclose(h->stream);
    snprintf(to, sizeof(to), "%s.1", h->config.path);
    rename(h->config.path, to);
    h->stream = fopen(h->config.path, "a");
}

static void file_line__(kro_log_handler_t *h, int flag, const char *str)
{
    struct timeval tv;
    struct tm tm;
    struct stat st;
    char stamp[64];

    if (!h->stream)
        return;
    gettimeofday(&tv, NULL);
    localtime_r(&tv.tv_sec, &tm);
    strftime(stamp, sizeof(stamp), "%FT%T", &tm);
    /* Held over the write, the size test and the rotation, because rotate__ closes and replaces
       the stream. */
    kro_sem_take(h->file_sem);
    fprintf(h->stream, "%s.%.06d %s %s", stamp, (int)tv.tv_usec, kro_log_flag_name(flag), str);
    fflush(h->stream);
    /* The flush above makes stat count this line too. The file can pass max_size by part of its
       last line. */
    if (stat(h->config.path, &st) == 0 && (uint64_t)st.st_size >= h->config.max_size)
        rotate__(h);
    kro_sem_give(h->file_sem);
}

void kro_log_handler_logf(void *cookie, int flag, const char *str)
{
    kro_log_handler_t *h = cookie;

    if (!h || !str || !strcmp(str, "\n"))
        return;
    /* Subtracting the first syslog flag gives the priority: syslog_error is 13 and syslog_emerg
       10, so 3, which is LOG_ERR. Messages with other flags, custom ones included, don't go to
       syslog. */
    if (flag >= KRO_LOG_FLAG_SYSLOG_EMERG && flag <= KRO_LOG_FLAG_SYSLOG_DEBUG &&
        (h->config.flags & KRO_LOG_HANDLER_FLAG_TO_SYSLOG))
        syslog((int)h->config.facility | (flag - KRO_LOG_FLAG_SYSLOG_EMERG), "%s", str);
    if (h->config.flags & (KRO_LOG_HANDLER_FLAG_TO_STDOUT | KRO_LOG_HANDLER_FLAG_TO_STDERR)) {
        if (console_sem__)
            kro_sem_take(console_sem__);
        if (h->config.flags & KRO_LOG_HANDLER_FLAG_TO_STDOUT) {
            fputs(str, stdout);
            fflush(stdout);
        }
        if (h->config.flags & KRO_LOG_HANDLER_FLAG_TO_STDERR) {
            fputs(str, stderr);
            fflush(stderr);
        }
        if (console_sem__)
            kro_sem_give(console_sem__);
    }
    if (h->config.flags & KRO_LOG_HANDLER_FLAG_TO_DBGLOG)
        file_line__(h, flag, str);
}

int kro_log_handler_basic_init_all(const char *ident, const char *path, uint32_t max_size,
                                   uint32_t max_files)
{
    kro_log_handler_config_t config;

    memset(&config, 0, sizeof(config));
    if (isatty(1)) {
        config.flags |= KRO_LOG_HANDLER_FLAG_TO_STDOUT;
    } else if (ident) {
        /* openlog may keep the pointer instead of copying the text, so ident must stay valid. */
        openlog(ident, LOG_PID, LOG_DAEMON);
        config.flags |= KRO_LOG_HANDLER_FLAG_TO_SYSLOG;
        config.facility = LOG_DAEMON;
    }
    if (path) {
        config.flags |= KRO_LOG_HANDLER_FLAG_TO_DBGLOG;
        config.path = path;
        config.max_size = max_size;
        config.max_files = max_files;
    }
    kro_log_handler_destroy(basic__);
    basic__ = kro_log_handler_create(&config);
    kro_logf_set_all("{kro_log_handler}", kro_log_handler_logf, basic__);
    /* file_line__ stamps each line itself, so leaving this option on would put two times in the
       file. */
    kro_log_option_set_all(KRO_LOG_OPTION_TIMESTAMP, 0);
    return 0;
}

void kro_log_handler_basic_denit_all(void)
{
    kro_log_t *l;

    /* The logs must let go of the handler before it is freed, or their cookies would point to
       freed memory. */
    for (l = kro_log_list(); l; l = l->next) {
        l->logf = kro_pvs_logf;
        l->cookie = kro_pvs_stderr;
    }
    kro_log_handler_destroy(basic__);
    basic__ = NULL;
}
