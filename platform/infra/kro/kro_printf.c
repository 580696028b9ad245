/* The extended formatter: printf conversions plus "%{type}" data types. */
#include <stdio.h>
#include <string.h>

#include <vornp/kro.h>

/* Formatting works piece by piece: literal text and at most one conversion are gathered in a
   scratch format string, which goes to the print vector before the scan moves on. Plain
   conversions print from a copy of the argument list, and the real list is then stepped past what
   they used. A "%{type}" hands the real list to the type's to_text instead, so both routes must
   leave it at the next unused argument. The string-returning variants run the same code into a
   buffer vector. */
#define CONVERSIONS "diuoxXfFeEgGaAcspn%"

static int print_pending__(kro_pvs_t *pvs, const char *work, va_list *ap)
{
    va_list tmp;
    int rv;

    /* The vector uses up the copy, so the caller's list still stands at this conversion's first
       argument and skip_args__ can step over it. */
    va_copy(tmp, *ap);
    rv = kro_pvs_vprintf(pvs, work, tmp);
    va_end(tmp);
    return rv;
}

/* Moves the argument list past what one printf conversion consumes. */
static void skip_args__(const char *spec, const char *conv, va_list *ap)
{
    const char *s;
    int longs = 0, big_float = 0;

    /* Reads the flags, width, precision and length between the percent sign and the conversion
       letter. A star takes an int of its own ahead of the value, so "%*ld" steps over an int and
       then a long long. */
    for (s = spec + 1; s < conv; s++) {
        if (*s == '*')
            (void)va_arg(*ap, int);
        else if (*s == 'l' || *s == 'j' || *s == 'z' || *s == 't' || *s == 'q')
            longs = 1;
        else if (*s == 'L')
            big_float = longs = 1;
    }
    switch (*conv) {
    case '%':
        break;
    case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        if (big_float)
            (void)va_arg(*ap, long double);
        else
            (void)va_arg(*ap, double);
        break;
    case 's': case 'p': case 'n':
        (void)va_arg(*ap, void *);
        break;
    default:
        if (longs)
            (void)va_arg(*ap, long long);
        else
            (void)va_arg(*ap, int);
        break;
    }
}

int kro_vprintf(kro_pvs_t *pvs, const char *fmt, va_list vargs)
{
    size_t flen = fmt ? strlen(fmt) : 0;
    char *work;
    int wl = 0, total = 0;
    const char *p = fmt;
    va_list ap;

    if (!fmt)
        return 0;
    /* Twice the format length leaves room for the doubled percent signs of an unfinished
       conversion; the rest holds an added "%s" and the terminator. */
    work = kro_zmalloc(flen * 2 + 4);
    va_copy(ap, vargs);
    while (*p) {
        if (*p != '%') {
            work[wl++] = *p++;
            continue;
        }
        if (p[1] == '{') {
            const char *name_start = p + 2;
            const char *close = strchr(name_start, '}');
            kro_datatype_context_t ctx;
            kro_datatype_t *dt;
            char *name, *text = NULL;

            /* Pending literal text and the type's text go out in one call: with "id=" before the
               type, work becomes "id=%s". */
            work[wl++] = '%';
            work[wl++] = 's';
            work[wl] = 0;
            if (!close) {
                total += kro_pvs_printf(pvs, work, "%BADFORMAT");
                goto done;
            }
            name = kro_memndup(name_start, close - name_start, close - name_start + 1);
            dt = kro_datatype_find(0, name);
            if (!dt) {
                total += kro_pvs_printf(pvs, "{error:unknown type %s}", name);
                kro_free(name);
                goto done;
            }
            if (!dt->to_text) {
                /* The type cannot print; its arguments cannot be skipped safely. */
                total += kro_pvs_printf(pvs, "{error:type %s cannot be printed}", name);
                kro_free(name);
                goto done;
            }
            kro_free(name);
            ctx.dt = dt;
            ctx.pvs = pvs;
            /* to_text receives the address of the list, so what it takes is already consumed when
               the next conversion is reached. */
            if (dt->to_text(&ctx, &ap, &text) < 0 || !text) {
                kro_free(text);
                text = kro_strdup("{error}");
            }
            total += kro_pvs_printf(pvs, work, text);
            kro_free(text);
            memset(work, 0, wl);
            wl = 0;
            p = close + 1;
            continue;
        }
        {
            const char *q = p + 1;

            while (*q && !strchr(CONVERSIONS, *q))
                q++;
            if (!*q) {
                /* An unfinished conversion at the end is printed literally. */
                work[wl++] = '%';
                /* The second percent sign makes the vector print a single one, so a trailing "%5"
                   becomes "%%5" and takes no argument. */
                work[wl++] = '%';
                p++;
                while (*p) {
                    if (*p == '%')
                        work[wl++] = '%';
                    work[wl++] = *p++;
                }
                break;
            }
            memcpy(work + wl, p, q - p + 1);
            wl += q - p + 1;
            work[wl] = 0;
            total += print_pending__(pvs, work, &ap);
            skip_args__(p, q, &ap);
            memset(work, 0, wl);
            wl = 0;
            p = q + 1;
        }
    }
    if (wl) {
        work[wl] = 0;
        total += print_pending__(pvs, work, &ap);
    }
done:
    va_end(ap);
    kro_free(work);
    return total;
}

int kro_printf(kro_pvs_t *pvs, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = kro_vprintf(pvs, fmt, vargs);
    va_end(vargs);
    return rv;
}

/* The caller frees the result, which is NULL when the format produced no text, because
   kro_pvs_buffer_get returns NULL for an empty buffer. */
char *kro_vdfstrdup(const char *fmt, va_list vargs)
{
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    char *s;

    kro_vprintf(pvs, fmt, vargs);
    s = kro_pvs_buffer_get(pvs);
    kro_pvs_destroy(pvs);
    return s;
}

char *kro_dfstrdup(const char *fmt, ...)
{
    va_list vargs;
    char *s;

    va_start(vargs, fmt);
    s = kro_vdfstrdup(fmt, vargs);
    va_end(vargs);
    return s;
}
