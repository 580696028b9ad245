/* The data-type registry and the built-in types. */
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <vornp/kro.h>

/* Keeps a linked list of data types, each found by a one-letter code or a name and each able to
   turn text into a value, a value into text, or both. kro_datatypes_init fills the list through
   the same registration calls that other modules can use. Converters fetch their targets and
   values from a shared va_list, so the argument order in each one is its calling contract. They
   return 0 or a negative value, and to-text converters hand back their string through rv. */
static kro_datatype_t *first__;
static kro_datatype_t *last__;

/* A zero code places no limit on the code, and an empty name none on the name. When both are
   given, both must agree: looking for 'i' with "rint" finds nothing among the built-in types,
   although each exists on its own. */
static int matches__(const kro_datatype_t *dt, char code, const char *name, int null_name_any)
{
    if (code && dt->code != code)
        return 0;
    if (!name)
        return code != 0 || null_name_any;
    if (!name[0])
        return 1;
    return dt->name && !strcmp(dt->name, name);
}

/* The oldest matching entry wins, as the list is kept in order of registration. */
kro_datatype_t *kro_datatype_find(char code, const char *name)
{
    kro_datatype_t *dt;

    if (!code && !name)
        return NULL;
    for (dt = first__; dt; dt = dt->next)
        if (matches__(dt, code, name, 0))
            return dt;
    return NULL;
}

/* Removes at most one entry, the first that matches. Finding none also counts as success, which
   lets registration call this without looking first. */
int kro_datatype_unregister(char code, const char *name)
{
    kro_datatype_t *dt;

    if (!code && !name)
        return 0;
    for (dt = first__; dt; dt = dt->next) {
        if (!matches__(dt, code, name, 1))
            continue;
        /* A missing neighbour means the entry was at that end of the list, so first__ or last__
           must move instead. */
        if (dt->prev)
            dt->prev->next = dt->next;
        else
            first__ = dt->next;
        if (dt->next)
            dt->next->prev = dt->prev;
        else
            last__ = dt->prev;
        kro_free(dt);
        return 0;
    }
    return 0;
}

/* Needs a code or a name, and at least one converter. The struct is copied, but its strings and
   cookie are kept as pointers and must outlive the entry. */
int kro_datatype_register_struct(const kro_datatype_t *dt)
{
    kro_datatype_t *copy;

    if (!dt || (!dt->code && !dt->name) || (!dt->from_text && !dt->to_text))
        return -1;
    /* Removing the old entry first makes a second registration replace it; otherwise lookups would
       go on finding the older one. */
    kro_datatype_unregister(dt->code, dt->name);
    copy = kro_memdup(dt, sizeof(*dt));
    copy->next = NULL;
    copy->prev = last__;
    if (last__)
        last__->next = copy;
    else
        first__ = copy;
    last__ = copy;
    return 0;
}

int kro_datatype_register(char code, const char *name, const char *desc,
                          kro_datatype_from_text_f from_text, kro_datatype_to_text_f to_text,
                          void *cookie)
{
    /* A local struct is enough, since kro_datatype_register_struct stores its own copy. */
    kro_datatype_t dt;

    memset(&dt, 0, sizeof(dt));
    dt.code = code;
    dt.name = name;
    dt.desc = desc;
    dt.from_text = from_text;
    dt.to_text = to_text;
    dt.cookie = cookie;
    return kro_datatype_register_struct(&dt);
}

void kro_datatypes_denit(void)
{
    kro_datatype_t *dt, *next;

    for (dt = first__; dt; dt = next) {
        next = dt->next;
        kro_free(dt);
    }
    /* Clearing both ends leaves a valid empty registry, so types can be registered again. */
    first__ = last__ = NULL;
}

/* ---- helpers ---- */

int kro_datatype_fs_int(const char *text, int *value)
{
    /* The order matters: "%d" would read "0x1f" as 0, and "%x" would read "12" as 18. As listed,
       "0x1f" gives 31, "12" gives 12, and "ff" fails the first two formats and gives 255. */
    static const char *const formats[] = { "0x%x", "%d", "%x" };
    unsigned int i;
    int v;

    if (!text)
        return -1;
    for (i = 0; i < sizeof(formats) / sizeof(formats[0]); i++) {
        if (sscanf(text, formats[i], &v) == 1) {
            if (value)
                *value = v;
            return 0;
        }
    }
    return -1;
}

/* Tries an exact match, then one that ignores case, then text as a part of a name, which must fit
   exactly one entry. With the names "enable" and "disable", "en" finds the first, while "able"
   fits both and gives null. */
const kro_map_si_t *kro_datatype_map_find_value(const kro_map_si_t *map, const char *text)
{
    const kro_map_si_t *found = NULL;
    int i, n = 0;

    if (!map || !text)
        return NULL;
    /* Exact matches get a full pass of their own, so an earlier name that differs only in case
       can't win over them. */
    for (i = 0; map[i].s; i++)
        if (!strcmp(map[i].s, text))
            return &map[i];
    for (i = 0; map[i].s; i++)
        if (!strcasecmp(map[i].s, text))
            return &map[i];
    for (i = 0; map[i].s; i++) {
        if (strcasestr(map[i].s, text)) {
            found = &map[i];
            n++;
        }
    }
    return n == 1 ? found : NULL;
}

/* If several names share a value, the first in the map is the one shown. */
const kro_map_si_t *kro_datatype_map_find_name(const kro_map_si_t *map, int value)
{
    int i;

    for (i = 0; map && map[i].s; i++)
        if (map[i].i == value)
            return &map[i];
    return NULL;
}

static void print_choices__(kro_pvs_t *pvs, const char *text, const char *what,
                            const char *const *names, int count)
{
    int i;

    kro_pvs_printf(pvs, "%s is not a valid %s. Choices are: ", text, what ? what : "");
    for (i = 0; i < count; i++)
        kro_pvs_printf(pvs, "%s%s ", names[i], i + 1 < count ? "," : "");
    kro_pvs_printf(pvs, "\n");
}

static void print_map_choices__(kro_pvs_t *pvs, const char *text, const char *what,
                                const kro_map_si_t *map)
{
    const char *names[256];
    int n = 0;

    /* Stops at the entry with a null name or after 256 names, the size of the local array. */
    while (map[n].s && n < 256) {
        names[n] = map[n].s;
        n++;
    }
    print_choices__(pvs, text, what, names, n);
}

/* ---- built-in operations ---- */

static int fs_string__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    /* Only the pointer is stored, so the result is valid no longer than the text that was passed
       in. */
    const char **dst = va_arg(*vargs, const char **);

    *dst = text;
    return 0;
}

static int fs_int__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    int *dst = va_arg(*vargs, int *);

    return kro_datatype_fs_int(text, dst);
}

/* Takes the target, the lowest and highest allowed value, both inclusive, and an argument name for
   the message. The target is written before the range check, so it also changes when the value is
   refused. */
static int fs_rint__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    int *dst = va_arg(*vargs, int *);
    int min = va_arg(*vargs, int);
    int max = va_arg(*vargs, int);
    const char *arg = va_arg(*vargs, const char *);

    if (kro_datatype_fs_int(text, dst) < 0) {
        kro_pvs_printf(ctx->pvs, "%s is not an integer.\n", text);
        return -1;
    }
    if (*dst < min || *dst > max) {
        kro_pvs_printf(ctx->pvs, "value %d [for argument %s] must be between %d and %d.\n",
                       *dst, arg ? arg : "", min, max);
        return -1;
    }
    return 0;
}

/* Hands back a pointer into the caller's map. Unlike fs_map__, it accepts only the exact name. */
static int fs_mapentry__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    const kro_map_si_t **dst = va_arg(*vargs, const kro_map_si_t **);
    const kro_map_si_t *map = va_arg(*vargs, const kro_map_si_t *);
    const char *what = va_arg(*vargs, const char *);
    int i;

    for (i = 0; map && map[i].s; i++) {
        if (!strcmp(map[i].s, text)) {
            *dst = &map[i];
            return 0;
        }
    }
    if (map)
        print_map_choices__(ctx->pvs, text, what, map);
    return -1;
}

/* Takes the target, a description, a count and then that many strings. The result is the index of
   the matching string, or -1 if none matches: "b" among "a", "b", "c" gives 1. */
static int fs_choice__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    int *dst = va_arg(*vargs, int *);
    const char *what = va_arg(*vargs, const char *);
    int count = va_arg(*vargs, int);
    const char *names[64];
    int i, n = 0;

    *dst = -1;
    /* The loop goes on after a match, so that all the strings are taken from the shared argument
       list. */
    for (i = 0; i < count; i++) {
        const char *choice = va_arg(*vargs, const char *);

        /* The limit of 64 affects only the names listed in the message; later choices are still
           compared. */
        if (n < 64)
            names[n++] = choice;
        /* The test for a negative value keeps the first index when a choice occurs twice. */
        if (*dst < 0 && !strcmp(choice, text))
            *dst = i;
    }
    if (*dst >= 0)
        return 0;
    print_choices__(ctx->pvs, text, what, names, n);
    return -1;
}

/* Accepts just these eight spellings. Other text, such as "yes", fails without a message. */
static int fs_bool__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    static const char *const falses[] = { "0", "false", "False", "FALSE" };
    static const char *const trues[] = { "1", "true", "True", "TRUE" };
    int *dst = va_arg(*vargs, int *);
    int i;

    for (i = 0; i < 4; i++) {
        if (!strcmp(text, falses[i])) {
            *dst = 0;
            return 0;
        }
        if (!strcmp(text, trues[i])) {
            *dst = 1;
            return 0;
        }
    }
    return -1;
}

static int ts_bool__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    *rv = kro_strdup(va_arg(*vargs, int) ? "True" : "False");
    return 0;
}

static int fs_ipv4a__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    uint32_t *dst = va_arg(*vargs, uint32_t *);
    int a[4], used = 0, i;

    if (sscanf(text, "%d.%d.%d.%d%n", &a[0], &a[1], &a[2], &a[3], &used) != 4 || text[used])
        return -1;
    for (i = 0; i < 4; i++)
        if (a[i] < 0 || a[i] > 255)
            return -1;
    *dst = (uint32_t)a[0] << 24 | (uint32_t)a[1] << 16 | (uint32_t)a[2] << 8 | (uint32_t)a[3];
    return 0;
}

/* Expects the same layout that fs_ipv4a__ produces, with the first number in the top byte. */
static int ts_ipv4a__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    uint32_t v = va_arg(*vargs, uint32_t);

    *rv = kro_fstrdup("%d.%d.%d.%d", (int)(v >> 24), (int)(v >> 16 & 0xff),
                      (int)(v >> 8 & 0xff), (int)(v & 0xff));
    return 0;
}

static int fs_ipv6a__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    /* The target must have room for the 16 bytes of an IPv6 address, which inet_pton writes in
       network order. */
    uint8_t *dst = va_arg(*vargs, uint8_t *);

    return inet_pton(AF_INET6, text, dst) == 1 ? 0 : -1;
}

static int ts_ipv6a__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    const uint8_t *addr = va_arg(*vargs, const uint8_t *);
    char buf[INET6_ADDRSTRLEN];

    if (!addr || !inet_ntop(AF_INET6, addr, buf, sizeof(buf)))
        return -1;
    *rv = kro_strdup(buf);
    return 0;
}

static int fs_data__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    uint8_t **dst = va_arg(*vargs, uint8_t **);
    int *len = va_arg(*vargs, int *);

    *dst = kro_bytes_from_string(text, len);
    return 0;
}

/* Takes the bytes and their length. With a null pointer the length is treated as 0. */
static int ts_data__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    const uint8_t *bytes = va_arg(*vargs, const uint8_t *);
    int len = va_arg(*vargs, int);

    *rv = kro_bytes_to_string(bytes, bytes ? len : 0, 16);
    return 0;
}

/* Copies into a block owned by the caller. The length works both ways: it holds the capacity on
   entry and the number of bytes stored on return. If the data does not fit, neither block nor
   length is changed. */
static int fs_idata__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    uint8_t *block = va_arg(*vargs, uint8_t *);
    int *len = va_arg(*vargs, int *);
    int n = 0;
    uint8_t *bytes = kro_bytes_from_string(text, &n);

    if (n > *len) {
        kro_pvs_printf(ctx->pvs, "too much data.\n");
        kro_free(bytes);
        return -1;
    }
    if (n)
        memcpy(block, bytes, n);
    *len = n;
    kro_free(bytes);
    return 0;
}

static int fs_ip4conn__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    char *host = va_arg(*vargs, char *);
    int *port = va_arg(*vargs, int *);
    int a[4] = { 127, 0, 0, 1 }, p, i;

    if (sscanf(text, "%d.%d.%d.%d:%d", &a[0], &a[1], &a[2], &a[3], &p) != 5) {
        /* The failed first attempt may already have overwritten some of the numbers, so the
           default is set again. */
        a[0] = 127, a[1] = 0, a[2] = 0, a[3] = 1;
        if (sscanf(text, ":%d", &p) != 1)
            return -1;
    }
    if (p < 0 || p > 0xffff)
        return -1;
    for (i = 0; i < 4; i++)
        if (a[i] < 0 || a[i] > 255)
            return -1;
    /* The host buffer must hold 32 bytes, the size given here. */
    snprintf(host, 32, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    *port = p;
    return 0;
}

static int ts_ip4conn__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    const char *host = va_arg(*vargs, const char *);
    unsigned int port = va_arg(*vargs, unsigned int);

    *rv = kro_fstrdup("%s:%u", host ? host : "", port);
    return 0;
}

/* Text that names no known log fails, with null stored in the target. */
static int fs_kro_log__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    kro_log_t **dst = va_arg(*vargs, kro_log_t **);

    *dst = kro_log_find(text);
    return *dst ? 0 : -1;
}

static int ts_kro_error__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    int v = va_arg(*vargs, int);

    *rv = kro_dfstrdup("%d::%s: %s", v, kro_error_name(v), kro_error_desc(v));
    return 0;
}

/* Lists the numbers of the set bits, each followed by a space: bits 0 and 33 give "0 33 ". A null
   bitmap gives "NULL", and one with no bit set gives "None". */
static int ts_kro_bitmap__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    kro_bitmap_t *bmap = va_arg(*vargs, kro_bitmap_t *);
    kro_pvs_t *pvs;
    int bit, n = 0;

    if (!bmap) {
        *rv = kro_strdup("NULL");
        return 0;
    }
    pvs = kro_pvs_buffer_create();
    /* Every bit up to and including last_bit is listed. */
    for (bit = 0; bit <= bmap->last_bit && bit / 32 < bmap->word_count; bit++) {
        if (kro_bitmap_bit_get(bmap, bit)) {
            kro_pvs_printf(pvs, "%d ", bit);
            n++;
        }
    }
    *rv = n ? kro_pvs_buffer_get(pvs) : kro_strdup("None");
    /* The vector is destroyed only after its text has been fetched. */
    kro_pvs_destroy(pvs);
    return 0;
}

static int fs_mac__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    uint8_t *dst = va_arg(*vargs, uint8_t *);
    unsigned int m[6];
    int used = 0, i;

    /* The field widths are free, so "0:1:2:a:b:c" is accepted as well as two-digit groups. Text
       after the sixth group is refused through %n, as in fs_ipv4a__. */
    if (sscanf(text, "%x:%x:%x:%x:%x:%x%n", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &used) != 6 ||
        text[used])
        return -1;
    for (i = 0; i < 6; i++)
        if (m[i] > 0xff)
            return -1;
    /* The target is written only when all six values have passed, so a failure leaves it
       unchanged. */
    for (i = 0; i < 6; i++)
        dst[i] = m[i];
    return 0;
}

static int ts_mac__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    const uint8_t *m = va_arg(*vargs, const uint8_t *);

    if (!m)
        return -1;
    *rv = kro_fstrdup("%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return 0;
}

/* Reads the number like any integer and allows 0 to 4095, the range of a 12-bit field. The target
   is written before that check. */
static int fs_vlan__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    int *dst = va_arg(*vargs, int *);

    if (kro_datatype_fs_int(text, dst) < 0)
        return -1;
    return *dst >= 0 && *dst <= 4095 ? 0 : -1;
}

static int ts_vlan__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    /* Room for five characters and the end mark, enough for the values that fs_vlan__ accepts. */
    char buf[6];

    snprintf(buf, sizeof(buf), "%d", va_arg(*vargs, int));
    *rv = kro_strdup(buf);
    return 0;
}

/* Copies what strerror_r returns rather than buf, because the GNU form may return a fixed string
   and leave buf unused. */
static int ts_errno__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    char buf[256];
    int e = va_arg(*vargs, int);

    *rv = kro_strdup(strerror_r(e, buf, sizeof(buf)));
    return 0;
}

static int ts_signal__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    *rv = kro_fstrdup("%d", va_arg(*vargs, int));
    return 0;
}

/* Writes the highest of the eight bits first, so 5 gives "00000101". Bits above the lowest eight
   are ignored. */
static int ts_8bits__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    int v = va_arg(*vargs, int), i;
    char buf[9];

    for (i = 0; i < 8; i++)
        buf[i] = (v >> (7 - i)) & 1 ? '1' : '0';
    buf[8] = 0;
    *rv = kro_strdup(buf);
    return 0;
}

static int ts_pstr__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    const char *s = va_arg(*vargs, const char *);
    /* A char passed through variable arguments arrives as an int, so it is fetched as one and cast
       back. */
    int c = va_arg(*vargs, int);

    *rv = s ? kro_pstrdup(s, (char)c) : kro_strdup("(null)");
    return 0;
}

/* ---- name-map and flag-map types ---- */

static int fs_map__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    int *dst = va_arg(*vargs, int *);
    /* One converter serves all map types, because the cookie of the registered entry says which
       map to use. */
    const kro_map_si_t *map = ctx->dt->cookie;
    /* Goes through the tolerant search, so other letter case and unambiguous parts of a name are
       accepted. */
    const kro_map_si_t *e = kro_datatype_map_find_value(map, text);

    if (!e) {
        print_map_choices__(ctx->pvs, text, ctx->dt->desc, map);
        return -1;
    }
    *dst = e->i;
    return 0;
}

/* A value that is not in the map still succeeds and gives "[Unknown]". */
static int ts_map__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    const kro_map_si_t *e = kro_datatype_map_find_name(ctx->dt->cookie, va_arg(*vargs, int));

    *rv = kro_strdup(e ? e->s : "[Unknown]");
    return 0;
}

/* Splits the text at commas and combines the values with OR: names for 1 and 4 give 5. If a name
   fails, the target keeps what was combined up to then, so callers must check the result first. */
static int fs_fmap__(kro_datatype_context_t *ctx, const char *text, va_list *vargs)
{
    int *dst = va_arg(*vargs, int *);
    const kro_map_si_t *map = ctx->dt->cookie;
    kro_tokens_t *t;
    int i, v, rv = 0;

    *dst = 0;
    t = kro_strsplit(text, ",");
    for (i = 0; i < t->count; i++) {
        if (!kro_map_si_s(&v, t->words[i], map, 0)) {
            rv = -1;
            /* Leaves the loop rather than the function, so that the tokens are still freed. */
            break;
        }
        *dst |= v;
    }
    kro_tokens_free(t);
    return rv;
}

/* Prints the value in hex, then the matching names: 5 with "a" = 1 and "c" = 4 gives "0x00000005 [
   a,c ]". Zero gives only the hex part, and bits without a name show up only there. */
static int ts_fmap__(kro_datatype_context_t *ctx, va_list *vargs, char **rv)
{
    const kro_map_si_t *map = ctx->dt->cookie;
    int v = va_arg(*vargs, int), i, n = 0;
    kro_pvs_t *pvs = kro_pvs_buffer_create();

    kro_pvs_printf(pvs, "0x%.8x", (unsigned int)v);
    if (v) {
        kro_pvs_printf(pvs, " [ ");
        for (i = 0; map && map[i].s; i++) {
            /* One shared bit is enough, so an entry that covers several bits is listed even if
               only some of them are set. */
            if (map[i].i & v) {
                kro_pvs_printf(pvs, "%s%s", n ? "," : "", map[i].s);
                n++;
            }
        }
        kro_pvs_printf(pvs, " ]");
    }
    *rv = kro_pvs_buffer_get(pvs);
    kro_pvs_destroy(pvs);
    return 0;
}

/* The map is kept by pointer as the cookie, so it must live as long as the type is registered and
   must end with a null name. */
int kro_datatype_register_map(char code, const char *name, const char *desc,
                              const kro_map_si_t *map)
{
    return kro_datatype_register(code, name, desc, fs_map__, ts_map__, (void *)map);
}

/* Differs from kro_datatype_register_map only in its converters, which treat the map values as
   bits that can be combined. */
int kro_datatype_register_fmap(char code, const char *name, const char *desc,
                               const kro_map_si_t *map)
{
    return kro_datatype_register(code, name, desc, fs_fmap__, ts_fmap__, (void *)map);
}

/* Types with code 0 can be found only by name. A second call replaces the built-in entries instead
   of doubling them, since registration first removes an entry with the same code and name. */
int kro_datatypes_init(void)
{
    static const struct {
        char code;
        const char *name;
        const char *desc;
        kro_datatype_from_text_f from_text;
        kro_datatype_to_text_f to_text;
    } builtins[] = {
        { 's', "string", "string", fs_string__, NULL },
        { 'i', "int", "integer", fs_int__, NULL },
        { 'r', "rint", NULL, fs_rint__, NULL },
        { 'm', "map", NULL, fs_mapentry__, NULL },
        { 'c', "choice", NULL, fs_choice__, NULL },
        { 'b', "bool", "boolean", fs_bool__, ts_bool__ },
        { 0, "ipv4a", "IPv4 Address", fs_ipv4a__, ts_ipv4a__ },
        { 0, "ipv6a", "IPv6 Address", fs_ipv6a__, ts_ipv6a__ },
        { 0, "data", "data string", fs_data__, ts_data__ },
        { 0, "idata", "data string", fs_idata__, ts_data__ },
        { 0, "ip4conn", "IPv4 Connection", fs_ip4conn__, ts_ip4conn__ },
        { 0, "kro_log", "Log Module", fs_kro_log__, NULL },
        { 0, "kro_error", "KRO Error", NULL, ts_kro_error__ },
        { 0, "kro_bitmap", "KRO Bitmap", NULL, ts_kro_bitmap__ },
        { 0, "mac", "MAC address", fs_mac__, ts_mac__ },
        { 0, "vlan", "VLAN Id", fs_vlan__, ts_vlan__ },
        { 0, "errno", "System error number.", NULL, ts_errno__ },
        { 0, "signal", "System signal number.", NULL, ts_signal__ },
        { 0, "8bits", "Bits in an 8 bit value.", NULL, ts_8bits__ },
        { 0, "pstr", "Printable string value.", NULL, ts_pstr__ },
    };
    unsigned int i;

    /* The cookie is null because these converters take what they need from their arguments, not
       from the entry. */
    for (i = 0; i < sizeof(builtins) / sizeof(builtins[0]); i++)
        kro_datatype_register(builtins[i].code, builtins[i].name, builtins[i].desc,
                              builtins[i].from_text, builtins[i].to_text, NULL);
    return 0;
}
