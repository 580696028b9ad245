/* Print vectors: standard streams, files and in-memory buffers. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vornp/kro.h>

/* Formatted text goes to a standard stream, a file or a list of memory pieces behind one kro_pvs_t
   interface. kro_pvs_vprintf counts the call, checks that the vector is enabled and passes the
   text to its handler, here file_vprintf__ or buffer_vprintf__. The address of the type id string
   tells the kinds apart, so the buffer functions can refuse a file vector. A buffer keeps one
   piece for each print that yields text, and kro_pvs_buffer_get joins them. kro_pvs_logf sits on
   top and adds colour on terminals. */
const char kro_pvs_file_type_id[] = "kro_pvs_file";
const char kro_buffer_pvs_type_id[] = "kro_buffer_pvs";

enum { PVS_NONE = 0, PVS_STDOUT = 1, PVS_STDERR = 2, PVS_FILE = 3 };

static int file_vprintf__(kro_pvs_t *pvs, const char *fmt, va_list vargs)
{
    FILE *fp = pvs->object.cookie;
    int rv;

    /* The static vectors start with a null cookie because C does not promise that stdout and
       stderr are constant expressions. The stream is looked up at first use and kept. PVS_NONE has
       no stream, so its output is dropped and counts as 0. */
    if (!fp) {
        if (pvs->object.subtype == PVS_STDOUT)
            fp = stdout;
        else if (pvs->object.subtype == PVS_STDERR)
            fp = stderr;
        else
            return 0;
        pvs->object.cookie = fp;
    }
    rv = vfprintf(fp, fmt, vargs);
    /* Flushing after each print keeps text from being lost in the stdio buffer if the process
       aborts. */
    fflush(fp);
    return rv;
}

static int stdout_isatty__(kro_pvs_t *pvs)
{
    return isatty(1) ? 1 : 0;
}

static int stderr_isatty__(kro_pvs_t *pvs)
{
    return isatty(2) ? 1 : 0;
}

kro_pvs_t kro_pvs_stdout[1] = { { { kro_pvs_file_type_id, PVS_STDOUT, NULL, NULL },
                                  "{stdout}", file_vprintf__, 1, 0, stdout_isatty__ } };
kro_pvs_t kro_pvs_stderr[1] = { { { kro_pvs_file_type_id, PVS_STDERR, NULL, NULL },
                                  "{stderr}", file_vprintf__, 1, 0, stderr_isatty__ } };
kro_pvs_t kro_pvs_none[1] = { { { kro_pvs_file_type_id, PVS_NONE, NULL, NULL },
                                "{none}", file_vprintf__, 1, 0, NULL } };

int kro_pvs_vprintf(kro_pvs_t *pvs, const char *fmt, va_list vargs)
{
    if (!pvs)
        return 0;
    /* Counted before the enabled check, so prints to a disabled vector are included. */
    pvs->calls++;
    if (!pvs->enabled || !pvs->vprintf)
        return 0;
    return pvs->vprintf(pvs, fmt, vargs);
}

int kro_pvs_avprintf(kro_pvs_t *pvs, const char *fmt, va_list vargs)
{
    return kro_pvs_vprintf(pvs, fmt, vargs);
}

int kro_pvs_printf(kro_pvs_t *pvs, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = kro_pvs_vprintf(pvs, fmt, vargs);
    va_end(vargs);
    return rv;
}

int kro_pvs_enable(kro_pvs_t *pvs, int enable)
{
    if (!pvs)
        return -1;
    pvs->enabled = enable;
    return 0;
}

int kro_pvs_isatty(kro_pvs_t *pvs)
{
    /* Returns -1 when there is no way to tell, which differs from 0 for a stream known not to be a
       terminal. */
    if (!pvs || !pvs->isatty)
        return -1;
    return pvs->isatty(pvs);
}

const char *kro_pvs_desc_get(kro_pvs_t *pvs)
{
    return pvs ? pvs->description : "NULL";
}

void kro_pvs_destroy(kro_pvs_t *pvs)
{
    if (pvs)
        kro_object_destroy(&pvs->object);
}

static void file_destroy__(kro_object_t *obj)
{
    kro_pvs_t *pvs = (kro_pvs_t *)obj;

    if (obj->cookie)
        fclose(obj->cookie);
    /* The cast drops const because kro_pvs_fopen made this description on the heap; the built-in
       vectors hold literals and do not name this destructor. */
    kro_free((char *)pvs->description);
    kro_free(pvs);
}

kro_pvs_t *kro_pvs_fopen(const char *path, const char *mode)
{
    FILE *fp = fopen(path, mode);
    kro_pvs_t *pvs;

    if (!fp)
        return NULL;
    pvs = (kro_pvs_t *)kro_object_create(sizeof(*pvs), kro_pvs_file_type_id, PVS_FILE, fp,
                                         file_destroy__);
    pvs->description = kro_fstrdup("file:%s", path);
    pvs->vprintf = file_vprintf__;
    pvs->enabled = 1;
    return pvs;
}

/* ---- buffer vectors ---- */

typedef struct piece_s {
    struct piece_s *next;
    char *text;
    /* Includes the terminator, unlike total in buffer_pvs_t, which counts text only. */
    int size;
} piece_t;

typedef struct buffer_pvs_s {
    /* Must stay the first member, since the code casts between kro_pvs_t and buffer_pvs_t
       pointers. */
    kro_pvs_t pvs;
    piece_t *head;
    piece_t *tail;
    /* The piece kro_pvs_buffer_iterate hands out next; null once the last one has been given. */
    piece_t *cursor;
    int total;
} buffer_pvs_t;

static buffer_pvs_t *buffer_of__(kro_pvs_t *pvs)
{
    if (!pvs || pvs->object.type_id != kro_buffer_pvs_type_id)
        return NULL;
    return (buffer_pvs_t *)pvs;
}

static int buffer_vprintf__(kro_pvs_t *pvs, const char *fmt, va_list vargs)
{
    buffer_pvs_t *b = (buffer_pvs_t *)pvs;
    piece_t *piece;
    va_list copy;
    int n;

    /* Measuring uses up an argument list, so it runs on a copy and leaves vargs for the second
       vsnprintf. */
    va_copy(copy, vargs);
    n = vsnprintf(NULL, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return n;
    piece = kro_zmalloc(sizeof(*piece));
    piece->text = kro_zmalloc(n + 1);
    vsnprintf(piece->text, n + 1, fmt, vargs);
    piece->size = n + 1;
    if (b->tail)
        b->tail->next = piece;
    else
        b->head = b->cursor = piece;
    b->tail = piece;
    b->total += n;
    return n + 1;
}

static void buffer_destroy__(kro_object_t *obj)
{
    kro_pvs_buffer_reset((kro_pvs_t *)obj);
    kro_free(obj);
}

kro_pvs_t *kro_pvs_buffer_create(void)
{
    buffer_pvs_t *b = (buffer_pvs_t *)kro_object_create(sizeof(*b), kro_buffer_pvs_type_id, 0,
                                                        NULL, buffer_destroy__);

    b->pvs.description = "{buffer}";
    b->pvs.vprintf = buffer_vprintf__;
    b->pvs.enabled = 1;
    return &b->pvs;
}

int kro_pvs_buffer_size(kro_pvs_t *pvs)
{
    buffer_pvs_t *b = buffer_of__(pvs);

    return b ? b->total : -1;
}

char *kro_pvs_buffer_iterate(kro_pvs_t *pvs, int *size)
{
    buffer_pvs_t *b = buffer_of__(pvs);
    piece_t *piece;

    if (!b)
        return NULL;
    piece = b->cursor;
    /* After the last piece, one call returns NULL and rewinds, so a loop that stops at NULL can be
       run again. The text handed out still belongs to the buffer and is freed by a reset. */
    if (!piece) {
        b->cursor = b->head;
        return NULL;
    }
    b->cursor = piece->next;
    if (size)
        *size = piece->size;
    return piece->text;
}

char *kro_pvs_buffer_get(kro_pvs_t *pvs)
{
    buffer_pvs_t *b = buffer_of__(pvs);
    char *out, *text;
    int pos = 0, size;

    if (!b || b->total <= 0)
        return NULL;
    /* Pieces "ab" and "c" have sizes 3 and 2 and a total of 3, so they land at offsets 0 and 2 of
       a 4-byte block. The caller owns this block, and the buffer keeps its pieces. */
    out = kro_zmalloc(b->total + 1);
    /* Rewinding first makes the result complete even if an earlier iteration stopped halfway. */
    b->cursor = b->head;
    while ((text = kro_pvs_buffer_iterate(pvs, &size)) != NULL) {
        memcpy(out + pos, text, size - 1);
        pos += size - 1;
    }
    return out;
}

void kro_pvs_buffer_reset(kro_pvs_t *pvs)
{
    buffer_pvs_t *b = buffer_of__(pvs);
    piece_t *piece, *next;

    if (!b)
        return;
    for (piece = b->head; piece; piece = next) {
        next = piece->next;
        kro_free(piece->text);
        kro_free(piece);
    }
    /* Clearing all three pointers lets the next print start a new list instead of linking to a
       freed tail. */
    b->head = b->tail = b->cursor = NULL;
    b->total = 0;
}

/* ---- default log sink ---- */

static const char *colour_of__(int flag)
{
    switch (flag) {
    case KRO_LOG_FLAG_ERROR:
    case KRO_LOG_FLAG_INTERNAL:
    case KRO_LOG_FLAG_BUG:
    case KRO_LOG_FLAG_SYSLOG_ERROR:
        return "\x1b[0;31m";
    case KRO_LOG_FLAG_FATAL:
    case KRO_LOG_FLAG_SYSLOG_EMERG:
    case KRO_LOG_FLAG_SYSLOG_ALERT:
    case KRO_LOG_FLAG_SYSLOG_CRIT:
        return "\x1b[1;31m";
    case KRO_LOG_FLAG_WARN:
    case KRO_LOG_FLAG_SYSLOG_WARN:
        return "\x1b[0;33m";
    default:
        return NULL;
    }
}

void kro_pvs_logf(void *cookie, int flag, const char *str)
{
    kro_pvs_t *pvs = cookie;
    const char *colour = colour_of__(flag);

    if (!pvs)
        return;
    /* The test is for exactly 1 because kro_pvs_isatty can also return -1. The string is passed as
       an argument, so percent signs in a log message are not read as conversions. */
    if (colour && flag <= 14 && kro_pvs_isatty(pvs) == 1)
        kro_pvs_printf(pvs, "%s%s\x1b[39m", colour, str);
    else
        kro_pvs_printf(pvs, "%s", str);
}
