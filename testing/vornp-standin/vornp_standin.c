/*
 * Stand-in platform core library. vornpdump_main understands:
 *   -l <file>   load a board library by file name (more than one may be given;
 *               the first is loaded into the global scope, later ones locally)
 *   -r <dir>    set the board library's test root for fixed paths
 *   -n          record shell commands instead of running them
 *   -m          run one step of manage_fans and manage_leds
 * It prints its arguments, then for every library the platform name, the
 * interface version, the top-level objects with their info records, and the
 * registered log objects.
 */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vornp/platform.h>

/* These types must match the library functions by hand: dlsym returns an untyped address, so
   neither compiler nor linker notices when a signature here drifts from the real one. */
typedef int (*oids_get_f)(vornp_oid_t *, int);
typedef int (*info_get_f)(vornp_oid_t, void *);
typedef int (*void_f)(void);
typedef const char *(*name_f)(void);
typedef void (*root_set_f)(const char *);
typedef int (*runner_f)(void *, const char *, char **);
typedef void (*runner_set_f)(runner_f, void *);
typedef kro_log_t *(*log_list_f)(void);
typedef int (*onie_data_get_f)(uint8_t **, int *);
typedef void (*onie_data_free_f)(uint8_t *);
typedef int (*onie_decode_f)(vornp_onie_info_t *, const uint8_t *, int);
typedef void (*onie_show_f)(vornp_onie_info_t *, kro_pvs_t *);
typedef void (*onie_free_f)(vornp_onie_info_t *);
typedef void (*free_f)(void *);
typedef int (*pi_get_f)(vornp_platform_info_t *);
typedef void (*pi_free_f)(vornp_platform_info_t *);

/* Takes the place of the real shell runner when -n is given. It reports success for every command,
   so callers carry on as if the command had run, but they get no output text. */
static int record_runner__(void *cookie, const char *command, char **output)
{
    printf("shell: %s\n", command);
    /* The caller may pass no output pointer. When it does pass one, it is set to NULL so that the
       caller doesn't read or free an uninitialised pointer. */
    if (output)
        *output = NULL;
    return 0;
}

/* Searches the given library and its dependencies, not the whole process. The vornp_sysi_* entry
   points need this: with two boards loaded, a process-wide search would find the first board's
   function for both. */
static void *sym__(void *lib, const char *name)
{
    return dlsym(lib, name);
}

/* The process-wide definition (the first loaded), else the library's own. */
static void *global_sym__(void *lib, const char *name)
{
    /* RTLD_DEFAULT covers the program, its startup libraries and whatever was opened with
       RTLD_GLOBAL, so a definition in a later, locally loaded library is reached only through the
       fallback below. */
    void *p = dlsym(RTLD_DEFAULT, name);

    return p ? p : dlsym(lib, name);
}

/* Picks the info function from the type encoded in the id, calls it and prints the common header
   followed by the fields of that kind. A new object type needs a row in the table, a union member
   and a print branch, since the last branch treats whatever is left as an LED. */
static void show_object__(void *lib, vornp_oid_t id)
{
    static const struct {
        int type;
        const char *func;
        const char *kind;
    } kinds[] = {
        { VORNP_OID_TYPE_THERMAL, "vornp_thermali_info_get", "thermal" },
        { VORNP_OID_TYPE_FAN, "vornp_fani_info_get", "fan" },
        { VORNP_OID_TYPE_PSU, "vornp_psui_info_get", "psu" },
        { VORNP_OID_TYPE_LED, "vornp_ledi_info_get", "led" },
    };
    /* One buffer serves every kind. Reading the description through hdr relies on each info struct
       starting with that header. */
    union {
        vornp_oid_hdr_t hdr;
        vornp_fan_info_t fan;
        vornp_psu_info_t psu;
        vornp_thermal_info_t thermal;
        vornp_led_info_t led;
    } info;
    unsigned int i;

    for (i = 0; i < sizeof(kinds) / sizeof(kinds[0]); i++) {
        info_get_f get;
        int rv;

        if (kinds[i].type != (int)VORNP_OID_TYPE_GET(id))
            continue;
        get = (info_get_f)sym__(lib, kinds[i].func);
        if (!get) {
            printf("  %s 0x%08x: no %s\n", kinds[i].kind, id, kinds[i].func);
            return;
        }
        /* The fields are printed even when the call fails, so clearing the union first makes
           untouched ones show as zero rather than stack leftovers. */
        memset(&info, 0, sizeof(info));
        rv = get(id, &info);
        printf("  %s 0x%08x: rv=%d description='%s'", kinds[i].kind, id, rv, info.hdr.description);
        if (kinds[i].type == VORNP_OID_TYPE_FAN)
            printf(" status=0x%x rpm=%d percentage=%d", info.fan.status, info.fan.rpm,
                   info.fan.percentage);
        else if (kinds[i].type == VORNP_OID_TYPE_PSU)
            printf(" status=0x%x model='%s'", info.psu.status, info.psu.model);
        else if (kinds[i].type == VORNP_OID_TYPE_THERMAL)
            printf(" status=0x%x mcelsius=%d", info.thermal.status, info.thermal.mcelsius);
        else
            printf(" status=0x%x mode=%d", info.led.status, info.led.mode);
        printf("\n");
        return;
    }
    printf("  object 0x%08x: unknown type\n", id);
}

/* Fetches the raw ONIE data from the board, decodes and shows it, then releases both the decoded
   info and the raw buffer. A board without the getter prints nothing. */
static void show_onie__(void *lib)
{
    onie_data_get_f get = (onie_data_get_f)sym__(lib, "vornp_sysi_onie_data_get");
    onie_data_free_f data_free = (onie_data_free_f)sym__(lib, "vornp_sysi_onie_data_free");
    onie_decode_f decode = (onie_decode_f)global_sym__(lib, "vornp_onie_decode");
    onie_show_f show = (onie_show_f)global_sym__(lib, "vornp_onie_show");
    onie_free_f info_free = (onie_free_f)global_sym__(lib, "vornp_onie_info_free");
    free_f kfree = (free_f)global_sym__(lib, "kro_free");
    kro_pvs_t *out = global_sym__(lib, "kro_pvs_stdout");
    vornp_onie_info_t info;
    uint8_t *data = NULL;
    int size = 0, rv;

    if (!get)
        return;
    rv = get(&data, &size);
    printf("onie: rv=%d size=%d\n", rv, size);
    if (rv == 0 && data && decode && show && info_free) {
        /* Our buffered text goes out before the library is called, so that the order holds even if
           the library writes its output by another route. */
        fflush(stdout);
        /* info_free runs whether or not decoding succeeded, so members that decode never reached
           must be zero. */
        memset(&info, 0, sizeof(info));
        rv = decode(&info, data, size);
        printf("onie decode: %d\n", rv);
        fflush(stdout);
        if (rv == 0)
            show(&info, out);
        info_free(&info);
    }
    /* The board's own release function takes precedence, and kro_free serves boards that have
       none. */
    if (data_free)
        data_free(data);
    else if (kfree)
        kfree(data);
}

static void show_platform_info__(void *lib)
{
    pi_get_f get = (pi_get_f)sym__(lib, "vornp_sysi_platform_info_get");
    pi_free_f pi_free = (pi_free_f)sym__(lib, "vornp_sysi_platform_info_free");
    /* Starting from NULL lets the code below tell whether the board supplied a version text, even
       when the call fails. */
    vornp_platform_info_t pi = { NULL, NULL };
    int rv;

    if (!get)
        return;
    /* The call comes first: the order in which arguments are evaluated is not fixed. */
    rv = get(&pi);
    printf("platform info: rv=%d cpld='%s'\n", rv, pi.cpld_versions ? pi.cpld_versions : "");
    if (pi_free) {
        pi_free(&pi);
    } else if (pi.cpld_versions) {
        /* Boards without a free operation leave the text to the caller. */
        free_f kfree = (free_f)global_sym__(lib, "kro_free");

        if (kfree)
            kfree(pi.cpld_versions);
    }
}

/* Prints the report for one loaded library. Each entry point is optional: a missing one gives a
   placeholder or drops its section. */
static void show_library__(void *lib, const char *file, int manage)
{
    /* This symbol is a variable, not a function, so dlsym yields its address and the value is read
       through it. */
    const uint32_t *version = sym__(lib, "__vornp_platform_version__");
    name_f platform_get = (name_f)sym__(lib, "vornp_sysi_platform_get");
    oids_get_f oids_get = (oids_get_f)sym__(lib, "vornp_sysi_oids_get");
    log_list_f log_list = (log_list_f)global_sym__(lib, "kro_log_list");
    vornp_oid_t oids[VORNP_OID_TABLE_SIZE];
    kro_log_t *log;
    int i;

    printf("library: %s\n", file);
    printf("version: %u\n", version ? *version : 0);
    printf("platform: %s\n", platform_get ? platform_get() : "(none)");
    if (oids_get) {
        /* The id list ends at the first zero entry or at the table's end. Clearing it first
           guarantees that terminator after a partly filled table, whatever the call returns. */
        memset(oids, 0, sizeof(oids));
        printf("oids: rv=%d\n", oids_get(oids, VORNP_OID_TABLE_SIZE));
        for (i = 0; i < VORNP_OID_TABLE_SIZE && oids[i]; i++)
            show_object__(lib, oids[i]);
    }
    show_onie__(lib);
    show_platform_info__(lib);
    /* This step comes after the objects are shown, so the status printed above is from before fans
       and LEDs are adjusted. */
    if (manage) {
        void_f fans = (void_f)sym__(lib, "vornp_sysi_platform_manage_fans");
        void_f leds = (void_f)sym__(lib, "vornp_sysi_platform_manage_leds");

        if (fans)
            printf("manage_fans: %d\n", fans());
        if (leds)
            printf("manage_leds: %d\n", leds());
    }
    if (log_list) {
        printf("logs:");
        for (log = log_list(); log; log = log->next)
            printf(" %s", log->name);
        printf("\n");
    }
}

/* Works in two passes: every library is loaded and configured first, and only then is each one
   shown. Returns 0 on success, 2 when a library fails to load, in which case none is shown, and 3
   when no library was named. */
int vornpdump_main(int argc, char *argv[])
{
    const char *files[8], *root = NULL;
    void *libs[8];
    int nfiles = 0, record = 0, manage = 0, i;

    for (i = 0; i < argc; i++)
        printf("argv[%d]=%s\n", i, argv[i]);
    /* C requires argv[argc] to be null, so this line shows whether the caller passed a properly
       terminated vector. */
    printf("argc=%d last=%s\n", argc, argv[argc] ? "set" : "null");
    for (i = 1; i < argc; i++) {
        /* An option's value is taken as it stands, even if it looks like an option: "-r -n" sets
           root to "-n" and leaves record at 0. Unknown arguments are skipped silently. */
        if (!strcmp(argv[i], "-l") && i + 1 < argc && nfiles < 8)
            files[nfiles++] = argv[++i];
        else if (!strcmp(argv[i], "-r") && i + 1 < argc)
            root = argv[++i];
        else if (!strcmp(argv[i], "-n"))
            record = 1;
        else if (!strcmp(argv[i], "-m"))
            manage = 1;
    }
    for (i = 0; i < nfiles; i++) {
        /* RTLD_NOW makes unresolved functions fail here rather than in the middle of the report.
           With "-l a.so -l b.so", a.so becomes visible to global_sym__ and can satisfy references
           in b.so, while the symbols of b.so stay private. */
        libs[i] = dlopen(files[i], RTLD_NOW | (i == 0 ? RTLD_GLOBAL : RTLD_LOCAL));
        if (!libs[i]) {
            printf("load failed: %s\n", dlerror());
            return 2;
        }
        /* The root and the runner must be set before show_library__, whose calls into the board
           may open fixed paths or run commands. If a process-wide setter exists, each pass simply
           sets the same one again. */
        if (root) {
            root_set_f set = (root_set_f)global_sym__(libs[i], "vornp_path_root_set");

            if (set)
                set(root);
        }
        if (record) {
            runner_set_f set = (runner_set_f)global_sym__(libs[i], "vornp_shell_runner_set");

            if (set)
                set(record_runner__, NULL);
        }
    }
    for (i = 0; i < nfiles; i++)
        show_library__(libs[i], files[i], manage);
    fflush(stdout);
    return nfiles ? 0 : 3;
}
