/* Parsing arrays of command-line words after a type spec. */
#include <string.h>

#include <vornp/kro.h>

/* Command-line words become values, one word for each element of a spec. kro_avsparse walks the
   spec, where a single character is a type code and "{name}" a type name, and passes each with the
   current word to kro_avsparse_type. That finds the datatype and lets from_text work with the
   shared argument list. A name starting with '%' is a fixed word that must match exactly and takes
   no argument. Parsing stops at the first negative result, without undoing earlier conversions. */
int kro_avsparse_type(const char *text, kro_pvs_t *pvs, char code, const char *name,
                      va_list *vargs)
{
    kro_datatype_context_t ctx;
    kro_datatype_t *dt;
    int rv;

    if (!text)
        return -1;
    if (name && name[0] == '%') {
        if (!name[1])
            return -1;
        if (!strcmp(text, name + 1))
            return 0;
        kro_pvs_printf(pvs, "expected '%s', not '%s'\n", name + 1, text);
        return -1;
    }
    dt = kro_datatype_find(code, name);
    if (!dt || !dt->from_text) {
        kro_pvs_printf(pvs, "<bug: no handler for type '%c:%s'>\n", code ? code : '.',
                       name ? name : "[NULL]");
        return -2;
    }
    ctx.dt = dt;
    ctx.pvs = pvs;
    rv = dt->from_text(&ctx, text, vargs);
    if (rv < 0 && dt->desc)
        kro_pvs_printf(pvs, "'%s' is not a valid %s\n", text, dt->desc);
    return rv;
}

int kro_avsparse(char **texts, kro_pvs_t *pvs, const char *spec, va_list *vargs)
{
    const char *s = spec;
    int i = 0, rv;

    while (s && *s) {
        if (*s == '{') {
            const char *close = strchr(s + 1, '}');
            char *name;

            if (!close)
                return -1;
            name = kro_memndup(s + 1, close - s - 1, close - s);
            /* The null pointer that ends texts is passed on as a missing word, so too few words
               give -1. */
            rv = kro_avsparse_type(texts ? texts[i] : NULL, pvs, 0, name, vargs);
            kro_free(name);
            s = close + 1;
        } else {
            rv = kro_avsparse_type(texts ? texts[i] : NULL, pvs, *s, NULL, vargs);
            s++;
        }
        if (rv < 0)
            return rv;
        if (texts && texts[i])
            i++;
    }
    return 0;
}

int kro_vsparse(char **texts, kro_pvs_t *pvs, const char *spec, va_list vargs)
{
    va_list copy;
    int rv;

    /* va_list may be an array type, which becomes a pointer when it is a parameter; the address of
       a local copy has the right type. */
    va_copy(copy, vargs);
    rv = kro_avsparse(texts, pvs, spec, &copy);
    va_end(copy);
    return rv;
}

int kro_sparse(char **texts, kro_pvs_t *pvs, const char *spec, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, spec);
    rv = kro_avsparse(texts, pvs, spec, &vargs);
    va_end(vargs);
    return rv;
}
