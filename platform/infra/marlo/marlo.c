/* marlo: JSON parsing with error positions, path lookups, reloads and printing. */
#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <vornp/benta.h>
#include <vornp/marlo.h>
#include <vornp/vornplib.h>

/* JSON files are loaded into cJSON trees, searched by dotted paths and printed as indented or JSON
   text. marlo_parse_file reads and parses a whole file; a marlo_file_t adds the modification time
   and optional default text, so marlo_file_reload can skip an unchanged file. The typed lookups
   call marlo_vlookup and then check the type of the item found. Items and strings they return
   belong to the tree and die with it on reload or close, while the svalue lookups return heap
   copies. */
#define MLOG_ERROR(...) KRO_LOG_ERROR(&__kro_log_marlo__, __VA_ARGS__)
#define MLOG_INFO(...) KRO_LOG_INFO(&__kro_log_marlo__, __VA_ARGS__)

/* Line and column both start at 1. A tab moves to the next stop of eight, so columns 1 and 5 both
   go to 9, and 9 goes to 17. */
static void error_position__(const char *text, const char *err, int *line, int *col)
{
    const char *p;

    *line = 1;
    *col = 1;
    for (p = text; p < err && *p; p++) {
        if (*p == '\n') {
            (*line)++;
            *col = 1;
        } else if (*p == '\t') {
            *col = *col - (*col - 1) % 8 + 8;
        } else {
            (*col)++;
        }
    }
}

/* Returns 0 on success, -2 when the path does not resolve or open, -3 when nothing could be read
   and -1 when the text does not parse. load__ depends on these differences. *root is written only
   on success. */
int marlo_parse_file(const char *filename, cJSON **root)
{
    char path[4096];
    const char *err;
    char *text;
    cJSON *tree;
    long size;
    size_t n;
    FILE *fp;

    if (!filename || !vornp_path_resolve(filename, path, sizeof(path)))
        return -2;
    fp = fopen(path, "r");
    if (!fp)
        return -2;
    /* A file whose size cannot be found is treated as empty and ends in -3. */
    if (fseek(fp, 0, SEEK_END) < 0 || (size = ftell(fp)) < 0)
        size = 0;
    rewind(fp);
    text = kro_zmalloc(size + 1);
    n = size ? fread(text, 1, size, fp) : 0;
    if (n == 0) {
        if (feof(fp) || !size)
            MLOG_ERROR("[marlo] %s: end of file", filename);
        else if (ferror(fp))
            MLOG_ERROR("[marlo] %s: %{errno}", filename, errno);
        MLOG_ERROR("[marlo] failed to read %s", filename);
        fclose(fp);
        kro_free(text);
        return -3;
    }
    fclose(fp);
    /* fread may deliver fewer bytes than the size found earlier, so the text ends at what was
       actually read. */
    text[n] = 0;
    tree = cJSON_Parse(text);
    if (!tree) {
        int line, col;
        char *nl;

        err = cJSON_GetErrorPtr();
        /* The pointer is used for arithmetic and string calls on text, so one that is null or
           outside the text is replaced by the end of the text. */
        if (!err || err < text || err > text + n)
            err = text + n;
        error_position__(text, err, &line, &col);
        /* Ending the text at the next newline keeps the excerpt, at most 8 characters, on one line
           of the log. */
        nl = strchr(err, '\n');
        if (nl)
            *nl = 0;
        MLOG_ERROR("[marlo] %s: Error at line %d col %d: [%.8s]\n", filename, line, col, err);
        kro_free(text);
        return -1;
    }
    kro_free(text);
    /* Without a root pointer the call only checks that the file parses, and the tree is freed
       here. */
    if (root)
        *root = tree;
    else
        cJSON_Delete(tree);
    return 0;
}

/* Follows keys separated by dots from root down: "a.b" takes member a and then its member b.
   Returns -1 when a key has to be looked up in something that is not an object, which includes
   arrays, and -2 when a key or the root is missing. A path with no keys gives root itself. */
int marlo_vlookup(cJSON *root, cJSON **result, const char *fmt, va_list vargs)
{
    char *path, *save = NULL, *key;
    cJSON *item = root;
    int rv = 0;

    if (!root)
        return -2;
    /* The path is built by vasprintf, so it takes standard printf conversions and not "%{type}",
       and it is released with free rather than kro_free. */
    if (vasprintf(&path, fmt, vargs) < 0)
        return -2;
    for (key = kro_strtok_r(path, ".", &save); key; key = kro_strtok_r(NULL, ".", &save)) {
        if (item->type != cJSON_Object) {
            rv = -1;
            break;
        }
        item = cJSON_GetObjectItem(item, key);
        if (!item) {
            rv = -2;
            break;
        }
    }
    free(path);
    if (result)
        *result = rv ? NULL : item;
    return rv;
}

int marlo_lookup(cJSON *root, cJSON **result, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = marlo_vlookup(root, result, fmt, vargs);
    va_end(vargs);
    return rv;
}

int marlo_vlookup_int(cJSON *root, int *result, const char *fmt, va_list vargs)
{
    cJSON *item;
    int rv = marlo_vlookup(root, &item, fmt, vargs);

    if (rv < 0)
        return rv;
    /* Comparing both forms of the number rejects fractions: 1.5 has valueint 1, which differs from
       1.5, and the result is -1. */
    if (item->type == cJSON_Number && (double)item->valueint == item->valuedouble) {
        *result = item->valueint;
        return 0;
    }
    /* Hexadecimal text also counts as an integer, so "0x1F" gives 31. A string without the prefix,
       such as "31", gives -1. */
    if (item->type == cJSON_String && item->valuestring &&
        (!strncmp(item->valuestring, "0x", 2) || !strncmp(item->valuestring, "0X", 2))) {
        char *end;
        long v;

        /* strtol reports overflow only through errno and does not clear it, so an old value has to
           be removed first. */
        errno = 0;
        v = strtol(item->valuestring + 2, &end, 16);
        /* The digits must exist and reach the end of the string, which rejects "0x" and "0x1G". */
        if (end != item->valuestring + 2 && !*end && !errno) {
            *result = (int)v;
            return 0;
        }
    }
    return -1;
}

int marlo_vlookup_string(cJSON *root, char **result, const char *fmt, va_list vargs)
{
    cJSON *item;
    int rv = marlo_vlookup(root, &item, fmt, vargs);

    if (rv < 0)
        return rv;
    /* The string is handed out without a copy, so the caller must not free it or keep it beyond
       the life of the tree. */
    if (item->type != cJSON_String)
        return -1;
    *result = item->valuestring;
    return 0;
}

int marlo_vlookup_double(cJSON *root, double *result, const char *fmt, va_list vargs)
{
    cJSON *item;
    int rv = marlo_vlookup(root, &item, fmt, vargs);

    if (rv < 0)
        return rv;
    if (item->type != cJSON_Number)
        return -1;
    *result = item->valuedouble;
    return 0;
}

int marlo_vlookup_bool(cJSON *root, int *result, const char *fmt, va_list vargs)
{
    cJSON *item;
    int rv = marlo_vlookup(root, &item, fmt, vargs);

    if (rv < 0)
        return rv;
    /* Only JSON true and false are accepted; the numbers 0 and 1 give -1. */
    if (item->type == cJSON_True)
        *result = 1;
    else if (item->type == cJSON_False)
        *result = 0;
    else
        return -1;
    return 0;
}

/* Whether v is an int within the epsilon; the range is checked before the cast. */
static int int_valued__(double v)
{
    /* A NaN fails the first comparison and so does not reach the cast either. */
    return v >= -2147483648.0 && v <= 2147483647.0 && fabs((double)(int)v - v) <= DBL_EPSILON;
}

/* Picks the shortest suitable form, and the order of the tests matters: 42 gives "42", 3000000000
   is beyond int and gives "3000000000", 0.5 gives "0.500000" and 1e-7 gives "1.000000e-07". The
   caller frees the text. */
char *marlo_number_text(double v)
{
    if (int_valued__(v))
        return kro_fstrdup("%d", (int)v);
    if (fabs(floor(v) - v) <= DBL_EPSILON && fabs(v) < 1e60)
        return kro_dfstrdup("%.0f", v);
    if (fabs(v) >= 1e-6 && fabs(v) <= 1e9)
        return kro_fstrdup("%f", v);
    return kro_fstrdup("%e", v);
}

/* Turns a scalar of differing types into text that the caller frees, unlike the result of
   marlo_vlookup_string. JSON null, objects and arrays give -1 and leave *result unset. */
int marlo_vlookup_svalue(cJSON *root, char **result, const char *fmt, va_list vargs)
{
    cJSON *item;
    int rv = marlo_vlookup(root, &item, fmt, vargs);

    if (rv < 0)
        return rv;
    switch (item->type) {
    case cJSON_False:
        *result = kro_strdup("false");
        return 0;
    case cJSON_True:
        *result = kro_strdup("true");
        return 0;
    case cJSON_Number:
        *result = marlo_number_text(item->valuedouble);
        return 0;
    case cJSON_String:
        *result = kro_strdup(item->valuestring ? item->valuestring : "");
        return 0;
    default:
        return -1;
    }
}

/* Defines the "..." form of a va_list function. C cannot pass "..." on directly, so each wrapper
   opens the list after fmt. ret is both the return type and the type of rv, which lets one macro
   serve the status and the default variants. */
#define MARLO_VARIADIC(ret, name, vname, argdecl, arg)                          \
    ret name(cJSON *root, argdecl, const char *fmt, ...)                        \
    {                                                                           \
        va_list vargs;                                                          \
        ret rv;                                                                 \
        va_start(vargs, fmt);                                                   \
        rv = vname(root, arg, fmt, vargs);                                      \
        va_end(vargs);                                                          \
        return rv;                                                              \
    }

MARLO_VARIADIC(int, marlo_lookup_int, marlo_vlookup_int, int *result, result)
MARLO_VARIADIC(int, marlo_lookup_string, marlo_vlookup_string, char **result, result)
MARLO_VARIADIC(int, marlo_lookup_double, marlo_vlookup_double, double *result, result)
MARLO_VARIADIC(int, marlo_lookup_bool, marlo_vlookup_bool, int *result, result)
MARLO_VARIADIC(int, marlo_lookup_svalue, marlo_vlookup_svalue, char **result, result)

int marlo_vlookup_int_default(cJSON *root, int def, const char *fmt, va_list vargs)
{
    int v;

    /* v is read only after a lookup that was not negative, so it is always set by then. The
       default covers a missing key as well as a value of the wrong type. */
    return marlo_vlookup_int(root, &v, fmt, vargs) < 0 ? def : v;
}

char *marlo_vlookup_string_default(cJSON *root, char *def, const char *fmt, va_list vargs)
{
    char *v;

    /* Returns either a string inside the tree or the caller's own def pointer, so the result is
       not a new block to free. */
    return marlo_vlookup_string(root, &v, fmt, vargs) < 0 ? def : v;
}

double marlo_vlookup_double_default(cJSON *root, double def, const char *fmt, va_list vargs)
{
    double v;

    return marlo_vlookup_double(root, &v, fmt, vargs) < 0 ? def : v;
}

int marlo_vlookup_bool_default(cJSON *root, int def, const char *fmt, va_list vargs)
{
    int v;

    return marlo_vlookup_bool(root, &v, fmt, vargs) < 0 ? def : v;
}

MARLO_VARIADIC(int, marlo_lookup_int_default, marlo_vlookup_int_default, int def, def)
MARLO_VARIADIC(char *, marlo_lookup_string_default, marlo_vlookup_string_default, char *def, def)
MARLO_VARIADIC(double, marlo_lookup_double_default, marlo_vlookup_double_default, double def, def)
MARLO_VARIADIC(int, marlo_lookup_bool_default, marlo_vlookup_bool_default, int def, def)

/* ---- file records ---- */

static uint64_t mtime_of__(const char *filename)
{
    /* The path is resolved as in marlo_parse_file, so both look at the same file. A result of 0
       stands for a file that cannot be resolved or examined. */
    char path[4096];
    struct stat st;

    if (!vornp_path_resolve(filename, path, sizeof(path)) || stat(path, &st) < 0)
        return 0;
    return (uint64_t)st.st_mtim.tv_sec * 1000000000ull + st.st_mtim.tv_nsec;
}

static int load__(marlo_file_t *jf)
{
    uint64_t mtime;
    int rv;

    /* The old tree goes first, so a failed load leaves root null instead of keeping the previous
       data, and pointers into the old tree are invalid either way. */
    cJSON_Delete(jf->root);
    jf->root = NULL;
    if (!jf->filename)
        return -1;
    /* The time is taken before the file is read. If the file changes meanwhile, the stored time is
       the older one and the next marlo_file_reload sees a difference and loads again. */
    mtime = mtime_of__(jf->filename);
    rv = marlo_parse_file(jf->filename, &jf->root);
    if (rv == 0) {
        jf->mtime = mtime;
        if (mtime_of__(jf->filename) != mtime)
            MLOG_INFO("[marlo] file %s is modified during reload", jf->filename);
        return 0;
    }
    jf->root = NULL;
    /* Defaults stand in only for a file that could not be opened; one that is empty or does not
       parse is reported as an error. */
    if (rv == -2) {
        if (jf->defaults) {
            jf->root = cJSON_Parse(jf->defaults);
            if (jf->root) {
                /* 0 matches what mtime_of__ returns for a missing file. Reloads therefore do
                   nothing while the file stays away, and load it once it appears with a real time. */
                jf->mtime = 0;
                return 0;
            }
            MLOG_ERROR("[marlo] Default JSON data for '%s' does not parse.", jf->filename);
            return -2;
        }
        MLOG_ERROR("[marlo] Required JSON file '%s' does not exist.", jf->filename);
        return -2;
    }
    if (rv == -1)
        MLOG_ERROR("[marlo] '%s' could not be parsed.", jf->filename);
    else
        MLOG_ERROR("[marlo] '%s' could not be read.", jf->filename);
    return rv;
}

int marlo_file_open(const char *filename, marlo_file_t *jf, const char *defaults)
{
    /* Closing first frees what the record holds, so jf must be zeroed or opened before, and
       filename must not point to the record's own copy. */
    marlo_file_close(jf);
    jf->filename = filename ? kro_strdup(filename) : NULL;
    jf->defaults = defaults ? kro_strdup(defaults) : NULL;
    return load__(jf);
}

int marlo_file_reload(marlo_file_t *jf, int force)
{
    int rv;

    /* Any difference in time counts, so a file replaced by an older one is loaded too. Returns 0
       when nothing was done, 1 after a load and a negative status on failure. */
    if (!force && jf->filename && mtime_of__(jf->filename) == jf->mtime)
        return 0;
    rv = load__(jf);
    return rv < 0 ? rv : 1;
}

void marlo_file_close(marlo_file_t *jf)
{
    if (!jf)
        return;
    cJSON_Delete(jf->root);
    kro_free(jf->filename);
    kro_free(jf->defaults);
    /* Zeroing the record makes a second close harmless and lets marlo_file_open use it again. */
    memset(jf, 0, sizeof(*jf));
}

/* ---- printing ---- */

static int yaml__(benta_t *b, cJSON *item, const char *name)
{
    /* The root and array elements have no name, and then both the name and its separator are left
       out of the line. */
    const char *n = name ? name : "", *sep = name ? ": " : "";
    cJSON *child;
    double v;

    switch (item->type) {
    case cJSON_False:
        /* These literals are spelled False, True and None, unlike the lower-case words from
           marlo_vlookup_svalue. */
        benta_iprintf(b, "%s%s%s", n, sep, "False");
        return 0;
    case cJSON_True:
        benta_iprintf(b, "%s%s%s", n, sep, "True");
        return 0;
    case cJSON_NULL:
        benta_iprintf(b, "%s%s%s", n, sep, "None");
        return 0;
    case cJSON_String:
        benta_iprintf(b, "%s%s%s", n, sep, item->valuestring ? item->valuestring : "");
        return 0;
    case cJSON_Number:
        v = item->valuedouble;
        /* Uses the same tests and formats as marlo_number_text, so a change to one has to be made
           in the other for the two outputs to agree. */
        if (int_valued__(v))
            benta_iprintf(b, "%s%s%d", n, sep, (int)v);
        else if (fabs(floor(v) - v) <= DBL_EPSILON && fabs(v) < 1e60)
            benta_iprintf(b, "%s%s%.0f", n, sep, v);
        else if (fabs(v) >= 1e-6 && fabs(v) <= 1e9)
            benta_iprintf(b, "%s%s%f", n, sep, v);
        else
            benta_iprintf(b, "%s%s%e", n, sep, v);
        return 0;
    case cJSON_Object:
    case cJSON_Array:
        /* A level is opened only for a named container, and the pop after the loop has the same
           condition to keep the levels balanced. The root container therefore adds no indentation
           of its own. */
        if (name)
            benta_push(b, "%s", name);
        for (child = item->child; child; child = child->next) {
            int rv;

            if (item->type == cJSON_Array) {
                /* The dash is printed first and the element follows through the recursive call,
                   which gets no name because array elements have no key. */
                benta_iprintfn(b, "- ");
                rv = yaml__(b, child, NULL);
            } else {
                rv = yaml__(b, child, child->string);
            }
            if (rv < 0)
                return rv;
        }
        if (name)
            benta_pop(b);
        return 0;
    default:
        MLOG_ERROR("[marlo] type not handled. (%d)", item->type);
        return -1;
    }
}

int marlo_yaml_pvs(kro_pvs_t *pvs, cJSON *item)
{
    benta_t b;

    if (!item)
        return -1;
    benta_init(&b, pvs);
    b.push_string = ":";
    b.pop_string = NULL;
    b.factor = 2;
    return yaml__(&b, item, NULL);
}

char *marlo_yaml_str(cJSON *item)
{
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    char *s;

    /* A NULL item prints nothing, so the buffer stays empty and the result is NULL; otherwise the
       caller frees the text. */
    marlo_yaml_pvs(pvs, item);
    s = kro_pvs_buffer_get(pvs);
    kro_pvs_destroy(pvs);
    return s;
}

char *marlo_json_str(cJSON *item)
{
    /* The text comes from cJSON's allocator, not from kro_zmalloc, which is why marlo_json_pvs
       releases its own with free. */
    return cJSON_Print(item);
}

int marlo_json_pvs(kro_pvs_t *pvs, cJSON *item)
{
    char *s = cJSON_Print(item);

    kro_pvs_printf(pvs, "%s\n", s ? s : "");
    free(s);
    return 0;
}

cJSON *marlo_flags(uint32_t value, const kro_map_si_t *map)
{
    cJSON *obj = cJSON_CreateObject();
    int i;

    /* The map ends at the entry whose s is null. With a=1, b=2 and c=4, value 5 gives a true, b
       false and c true. An entry with several bits is true if any of them is set. */
    for (i = 0; map && map[i].s; i++)
        cJSON_AddBoolToObject(obj, map[i].s, (value & (uint32_t)map[i].i) != 0);
    return obj;
}

cJSON *marlo_flag_array(uint32_t value, const kro_map_si_t *map)
{
    cJSON *array = cJSON_CreateArray();
    int i;

    for (i = 0; map && map[i].s; i++)
        if (value & (uint32_t)map[i].i)
            cJSON_AddItemToArray(array, cJSON_CreateString(map[i].s));
    return array;
}

/* The reverse of marlo_flag_array: the values of the named entries are combined with OR, so a
   repeated name changes nothing and an empty array gives 0. On -1 from a bad or unknown element,
   *value can already hold the bits of earlier ones. */
int marlo_array_to_flags(cJSON *array, uint32_t *value, const kro_map_si_t *map)
{
    int size, i, v;

    if (!array || !value)
        return -1;
    *value = 0;
    size = cJSON_GetArraySize(array);
    if (size < 0)
        return -1;
    for (i = 0; i < size; i++) {
        cJSON *item = cJSON_GetArrayItem(array, i);

        if (!item || item->type != cJSON_String || !item->valuestring)
            return -1;
        if (!kro_map_si_s(&v, item->valuestring, map, 0))
            return -1;
        *value |= (uint32_t)v;
    }
    return 0;
}

void marlo_add_vstring_to_object(cJSON *object, const char *key, const char *fmt, va_list vargs)
{
    /* Accepts "%{type}" as well as printf conversions. Empty output comes back as NULL and is
       replaced, so the key is still added. */
    char *s = kro_vdfstrdup(fmt, vargs);

    cJSON_AddStringToObject(object, key, s ? s : "");
    /* cJSON keeps its own copy of the string, so this one can be freed right away. */
    kro_free(s);
}

void marlo_add_string_to_object(cJSON *object, const char *key, const char *fmt, ...)
{
    va_list vargs;

    va_start(vargs, fmt);
    marlo_add_vstring_to_object(object, key, fmt, vargs);
    va_end(vargs);
}
