/* Strings, tokens and hexadecimal byte text. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <vornp/kro.h>

/* Strings are built, split, joined and converted here, mostly into new heap blocks that the caller
   frees. kro_strsplit runs kro_strtok_r over a private copy, so its words point into that copy and
   last until kro_tokens_free. Bytes go both ways as hexadecimal: kro_bytes_from_string pairs up
   digits, while kro_bytes_to_string prints into a buffer vector and takes the joined text. */
char *kro_strdup(const char *s)
{
    return kro_memdup(s, strlen(s) + 1);
}

char *kro_vfstrdup(const char *fmt, va_list vargs)
{
    char buf[128];

    /* Text is cut at 126 characters; kro_vdfstrdup measures its output and has no such limit. */
    vsnprintf(buf, 127, fmt, vargs);
    buf[127] = 0;
    return kro_strdup(buf);
}

char *kro_fstrdup(const char *fmt, ...)
{
    va_list vargs;
    char *s;

    va_start(vargs, fmt);
    s = kro_vfstrdup(fmt, vargs);
    va_end(vargs);
    return s;
}

int kro_vsnprintf(char *buf, int size, const char *fmt, va_list vargs)
{
    /* A negative size would turn into a huge size_t; 0 writes nothing and still returns the length
       needed. */
    return vsnprintf(buf, size < 0 ? 0 : (size_t)size, fmt, vargs);
}

int kro_snprintf(char *buf, int size, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = kro_vsnprintf(buf, size, fmt, vargs);
    va_end(vargs);
    return rv;
}

int kro_strlcpy(char *dst, const char *src, int size)
{
    int len = strlen(src);

    if (size > 0) {
        strncpy(dst, src, size);
        dst[size - 1] = 0;
    }
    /* This is the full source length, so a result of size or more tells the caller that the copy
       was cut. */
    return len;
}

char *kro_strtok_r(char *s, const char *delim, char **saveptr)
{
    char *end;

    if (!s)
        s = *saveptr;
    if (!s)
        return NULL;
    /* Runs of separators are skipped, so "a..b" split at "." gives "a" and "b" with no empty word
       between. */
    s += strspn(s, delim);
    if (!*s) {
        *saveptr = s;
        return NULL;
    }
    end = s + strcspn(s, delim);
    if (*end) {
        *end = 0;
        *saveptr = end + 1;
    } else {
        *saveptr = end;
    }
    return s;
}

kro_tokens_t *kro_strsplit(const char *s, const char *delim)
{
    kro_tokens_t *t = kro_zmalloc(sizeof(*t));
    char *save = NULL, *word;
    int cap = 4;

    t->copy = kro_strdup(s);
    t->words = kro_zmalloc(cap * sizeof(char *));
    for (word = kro_strtok_r(t->copy, delim, &save); word; word = kro_strtok_r(NULL, delim, &save)) {
        /* Keeps a slot free for the closing NULL: with cap 4, the fourth word finds count 3 and
           doubles the array first. */
        if (t->count + 1 >= cap) {
            cap *= 2;
            t->words = kro_realloc(t->words, cap * sizeof(char *));
        }
        t->words[t->count++] = word;
    }
    t->words[t->count] = NULL;
    return t;
}

void kro_tokens_free(kro_tokens_t *tokens)
{
    if (!tokens)
        return;
    kro_free(tokens->copy);
    kro_free(tokens->words);
    kro_free(tokens);
}

char *kro_strjoin(const char *sep, char **words, int count)
{
    size_t len = 1, slen = strlen(sep);
    char *out;
    int i;

    if (count <= 0)
        return NULL;
    /* Reserves a separator for each word, one more than is written, on top of the terminator
       counted at the start. */
    for (i = 0; i < count; i++)
        len += strlen(words[i]) + slen;
    out = kro_zmalloc(len);
    for (i = 0; i < count; i++) {
        if (i)
            strcat(out, sep);
        strcat(out, words[i]);
    }
    return out;
}

char *kro_pstrdup(const char *s, char replacement)
{
    char *out;
    size_t i;

    if (!s)
        return NULL;
    out = kro_strdup(s);
    for (i = 0; out[i]; i++) {
        /* isprint needs an unsigned char value. Bytes from 0x80 up are replaced in any locale, so
           one UTF-8 character can become several replacements. */
        unsigned char c = out[i];

        if (c >= 0x80 || !isprint(c))
            out[i] = replacement;
    }
    return out;
}

static int hexval__(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

uint8_t *kro_bytes_from_string(const char *s, int *len)
{
    uint8_t *out;
    int n = 0, half = 0, v;

    if (!s || !*s || !len)
        return NULL;
    /* This word has no hexadecimal digits, so without the check it would give an allocated block
       of length 0 instead of NULL. */
    if (!strcmp(s, "NULL")) {
        *len = 0;
        return NULL;
    }
    out = kro_zmalloc((strlen(s) + 1) / 2 + 1);
    for (; *s; s++) {
        v = hexval__(*s);
        /* Other characters are skipped, so "a1:b2" gives a1 b2. An odd last digit fills the high
           half of its byte: "abc" gives ab c0. */
        if (v < 0)
            continue;
        if (!half) {
            out[n] = v << 4;
            half = 1;
        } else {
            out[n++] |= v;
            half = 0;
        }
    }
    if (half)
        n++;
    *len = n;
    return out;
}

char *kro_bytes_to_string(const uint8_t *bytes, int len, int columns)
{
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    char *out;
    int i;

    if (columns <= 0) {
        /* Bytes 0a and ff give "(2):0aff" here, and "0a ff " when they fit within the columns. */
        kro_pvs_printf(pvs, "(%d):", len);
        for (i = 0; i < len; i++)
            kro_pvs_printf(pvs, "%.2x", bytes[i]);
    } else if (len <= columns) {
        for (i = 0; i < len; i++)
            kro_pvs_printf(pvs, "%.2x ", bytes[i]);
    } else {
        for (i = 0; i < len; i++) {
            /* With 20 bytes and 16 columns, rows start at 0 and 16 and are labelled 0000 and 0010. */
            if (i % columns == 0) {
                if (i)
                    kro_pvs_printf(pvs, "\n");
                kro_pvs_printf(pvs, "  %.4x: ", i);
            }
            kro_pvs_printf(pvs, "%.2x ", bytes[i]);
        }
        if (len % columns)
            kro_pvs_printf(pvs, "\n");
    }
    out = kro_pvs_buffer_get(pvs);
    kro_pvs_destroy(pvs);
    /* A buffer that received no text yields NULL, which is replaced so that the caller has a
       string to free. */
    return out ? out : kro_strdup("");
}
