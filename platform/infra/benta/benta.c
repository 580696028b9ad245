/* benta: indented block output on a print vector. */
#include <string.h>

#include <vornp/benta.h>

/* Prints nested blocks of text on a kro print vector, indenting each line by the depth kept in a
   benta_t. benta_init must run first; a push then prints a header and goes one level deeper, the
   "i" printers write indented lines, the "u" printers write without indent, and benta_pop closes
   the block. The inherit_pvs inside each object lets a nested printer receive an ordinary print
   vector and still continue at its caller's depth. */
kro_log_t __kro_log_benta__ = KRO_LOG_STRUCT_INIT("benta");

void __benta_module_init__(void)
{
    kro_log_register(&__kro_log_benta__);
}

/* This table only reports values. benta_init sets its own literals, so a changed default must be
   edited in both places. */
const kro_config_setting_t benta_config_settings[] = {
    { "BENTA_CONFIG_INCLUDE_LOGGING", "1" },
    { "BENTA_CONFIG_LOG_OPTIONS_DEFAULT", "KRO_LOG_OPTIONS_DEFAULT" },
    { "BENTA_CONFIG_LOG_BITS_DEFAULT", "KRO_LOG_BITS_DEFAULT" },
    { "BENTA_CONFIG_LOG_CUSTOM_BITS_DEFAULT", "0" },
    { "BENTA_CONFIG_PORTING_STDLIB", "1" },
    { "BENTA_CONFIG_PORTING_INCLUDE_STDLIB_HEADERS", "1" },
    { "BENTA_CONFIG_DEFAULT_INDENT_FACTOR", "4" },
    { "BENTA_CONFIG_DEFAULT_INDENT_INITIAL", "2" },
    { "BENTA_CONFIG_DEFAULT_PUSH_STRING", "\" = {\"" },
    { "BENTA_CONFIG_DEFAULT_POP_STRING", "\"}\"" },
    { "BENTA_CONFIG_DEFAULT_INDENT_STRING", "\" \"" },
    { "BENTA_CONFIG_DEFAULT_INDENT_TERMINATOR", "\" \"" },
    { "", NULL },
};

const char *benta_config_lookup(const char *key)
{
    return kro_config_table_lookup(benta_config_settings, key);
}

int benta_config_show(kro_pvs_t *pvs)
{
    return kro_config_table_show(benta_config_settings, pvs);
}

/* The print operation of inherit_pvs: marks the vector as a benta object. */
static int benta_inherit_vprintf(kro_pvs_t *pvs, const char *fmt, va_list vargs)
{
    KRO_LOG_INTERNAL(&__kro_log_benta__, "[benta] benta_inherit_vprintf() called: pvs=%p fmt='%s'",
                     (void *)pvs, fmt);
    KRO_LOG_INTERNAL(&__kro_log_benta__,
                     "[benta] The caller was expected to create an BENTA object for output.");
    return -1;
}

/* Returns 0 for a fresh object, 1 when it continues a parent found behind pvs, and -1 on a null
   argument. A continued object is a copy, so its later pushes and pops leave the parent's level
   alone. */
int benta_init(benta_t *benta, kro_pvs_t *pvs)
{
    if (!benta || !pvs)
        return -1;
    if (pvs->vprintf == benta_inherit_vprintf && pvs->object.cookie) {
        benta_t *parent = pvs->object.cookie;

        if (parent != benta)
            memcpy(benta, parent, sizeof(*benta));
        /* The copied cookie still names the parent. It must name this object, or printers nested
           further would start from the parent's level. */
        benta->inherit_pvs.object.cookie = benta;
        return 1;
    }
    memset(benta, 0, sizeof(*benta));
    benta->pvs = pvs;
    benta->level = 2;
    benta->factor = 4;
    benta->push_string = " = {";
    benta->pop_string = "}";
    benta->indent_string = " ";
    benta->indent_terminator = " ";
    benta->inherit_pvs.object.cookie = benta;
    benta->inherit_pvs.vprintf = benta_inherit_vprintf;
    benta->inherit_pvs.enabled = 0;
    return 0;
}

/* Prints level * factor - 1 indent strings and then the terminator: level 2 and factor 4 give 7 +
   1 = 8 columns with the default strings. */
int benta_indent(benta_t *benta)
{
    int n = benta->level * benta->factor, i;

    for (i = 1; i < n; i++)
        kro_printf(benta->pvs, "%s", benta->indent_string);
    kro_printf(benta->pvs, "%s", benta->indent_terminator);
    return 0;
}

void *benta_vpush(benta_t *benta, const char *fmt, va_list vargs)
{
    benta_indent(benta);
    kro_vprintf(benta->pvs, fmt, vargs);
    kro_printf(benta->pvs, "%s\n", benta->push_string);
    benta->level++;
    return NULL;
}

void *benta_push(benta_t *benta, const char *fmt, ...)
{
    va_list vargs;

    va_start(vargs, fmt);
    benta_vpush(benta, fmt, vargs);
    va_end(vargs);
    return NULL;
}

/* The level drops before the closing string is indented, so that string lines up with the header
   benta_vpush printed. With a null pop_string only the level changes. */
int benta_pop(benta_t *benta)
{
    benta->level--;
    if (benta->pop_string) {
        benta_indent(benta);
        kro_printf(benta->pvs, "%s\n", benta->pop_string);
    }
    return 0;
}

int benta_ivprintf(benta_t *benta, const char *fmt, va_list vargs)
{
    benta_indent(benta);
    kro_vprintf(benta->pvs, fmt, vargs);
    return kro_printf(benta->pvs, "\n");
}

int benta_iprintf(benta_t *benta, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = benta_ivprintf(benta, fmt, vargs);
    va_end(vargs);
    return rv;
}

int benta_ivprintfn(benta_t *benta, const char *fmt, va_list vargs)
{
    benta_indent(benta);
    kro_vprintf(benta->pvs, fmt, vargs);
    return 0;
}

int benta_iprintfn(benta_t *benta, const char *fmt, ...)
{
    va_list vargs;

    va_start(vargs, fmt);
    benta_ivprintfn(benta, fmt, vargs);
    va_end(vargs);
    return 0;
}

int benta_uvprintf(benta_t *benta, const char *fmt, va_list vargs)
{
    return kro_vprintf(benta->pvs, fmt, vargs);
}

int benta_uprintf(benta_t *benta, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = benta_uvprintf(benta, fmt, vargs);
    va_end(vargs);
    return rv;
}
