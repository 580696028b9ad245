/* The vornplib module frame, the test root for fixed paths and the shell runner. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <vornp/vornplib.h>

/* Registers the module's log, exposes its build settings, maps absolute paths under an optional
   test root and runs shell commands through a replaceable runner. The root and the runner are
   process-wide state, set before the calls they are meant to affect. The formatted variants build
   a string first and then go through the same resolver or runner as the plain ones. */
kro_log_t __kro_log_vornplib__ = KRO_LOG_STRUCT_INIT("vornplib");

void __vornplib_module_init__(void)
{
    kro_log_register(&__kro_log_vornplib__);
}

/* The lookup and show calls are given no row count, so the row with the NULL value must stay last. */
const kro_config_setting_t vornplib_config_settings[] = {
    { "VORNPLIB_CONFIG_INCLUDE_LOGGING", "1" },
    { "VORNPLIB_CONFIG_LOG_OPTIONS_DEFAULT", "KRO_LOG_OPTIONS_DEFAULT" },
    { "VORNPLIB_CONFIG_LOG_BITS_DEFAULT", "KRO_LOG_BITS_DEFAULT" },
    { "VORNPLIB_CONFIG_LOG_CUSTOM_BITS_DEFAULT", "0" },
    { "VORNPLIB_CONFIG_PORTING_STDLIB", "1" },
    { "VORNPLIB_CONFIG_PORTING_INCLUDE_STDLIB_HEADERS", "1" },
    { "VORNPLIB_CONFIG_INCLUDE_TESK", "0" },
    { "VORNPLIB_CONFIG_INCLUDE_I2C", "1" },
    { "VORNPLIB_CONFIG_I2C_BLOCK_SIZE", "32" },
    { "VORNPLIB_CONFIG_I2C_READ_RETRY_COUNT", "16" },
    { "VORNPLIB_CONFIG_I2C_USE_CUSTOM_HEADER", "0" },
    { "VORNPLIB_CONFIG_INCLUDE_I2C_SMBUS", "0" },
    { "", NULL },
};

const char *vornplib_config_lookup(const char *key)
{
    return kro_config_table_lookup(vornplib_config_settings, key);
}

int vornplib_config_show(kro_pvs_t *pvs)
{
    return kro_config_table_show(vornplib_config_settings, pvs);
}

/* ---- test root ---- */

static char *root__;

/* NULL or an empty string removes the root. Trailing slashes are cut, so "/tmp/t//" is stored as
   "/tmp/t" and joins cleanly with an absolute path. */
void vornp_path_root_set(const char *root)
{
    kro_free(root__);
    root__ = NULL;
    if (root && root[0]) {
        size_t n;

        root__ = kro_strdup(root);
        n = strlen(root__);
        while (n > 1 && root__[n - 1] == '/')
            root__[--n] = 0;
    }
}

/* The pointer is valid only until the next vornp_path_root_set. */
const char *vornp_path_root_get(void)
{
    return root__ ? root__ : "";
}

/* Returns buf, or NULL if the result does not fit. Relative paths are copied unchanged. */
char *vornp_path_resolve(const char *path, char *buf, int size)
{
    size_t rlen = root__ ? strlen(root__) : 0;
    int n;

    if (!path || !buf || size <= 0)
        return NULL;
    /* A path already under the root is not prefixed again, so resolving twice is harmless. The
       character after the prefix is checked too: with root "/tmp/t", "/tmp/t2/x" is not under it
       and becomes "/tmp/t/tmp/t2/x". */
    if (!root__ || path[0] != '/' ||
        (!strncmp(path, root__, rlen) && (path[rlen] == '/' || path[rlen] == 0)))
        n = snprintf(buf, size, "%s", path);
    else
        n = snprintf(buf, size, "%s%s", root__, path);
    return n >= 0 && n < size ? buf : NULL;
}

char *vornp_path_vdup(const char *fmt, va_list vargs)
{
    char *path, *out;
    size_t size;

    if (vasprintf(&path, fmt, vargs) < 0)
        kro_die("vornp_path_vdup", __FILE__, __LINE__, "memory allocation failed");
    /* Room for root and path together, the longest possible result, so the resolve below cannot
       run out of space. */
    size = strlen(path) + strlen(vornp_path_root_get()) + 1;
    out = kro_zmalloc(size);
    vornp_path_resolve(path, out, size);
    free(path);
    return out;
}

char *vornp_path_dup(const char *fmt, ...)
{
    va_list vargs;
    char *out;

    va_start(vargs, fmt);
    out = vornp_path_vdup(fmt, vargs);
    va_end(vargs);
    return out;
}

/* ---- shell commands ---- */

static vornp_shell_runner_f runner__ = vornp_shell_runner_default;
static void *runner_cookie__;

/* A NULL runner restores the default and drops the cookie with it. */
void vornp_shell_runner_set(vornp_shell_runner_f runner, void *cookie)
{
    runner__ = runner ? runner : vornp_shell_runner_default;
    runner_cookie__ = runner ? cookie : NULL;
}

void vornp_shell_runner_get(vornp_shell_runner_f *runner, void **cookie)
{
    if (runner)
        *runner = runner__;
    if (cookie)
        *cookie = runner_cookie__;
}

/* Turns a wait status into the exit code: 0x0300 gives 3. A command ended by a signal gives -1, as
   does a failed call. */
static int exit_status__(int status)
{
    if (status < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* With output NULL the command writes to this process's own stdout; otherwise its stdout is
   collected, while stderr is not. A non-zero exit code still delivers the text. */
int vornp_shell_runner_default(void *cookie, const char *command, char **output)
{
    kro_pvs_t *pvs;
    char buf[1024];
    FILE *fp;
    size_t n;

    if (!output)
        return exit_status__(system(command));
    *output = NULL;
    fp = popen(command, "r");
    if (!fp)
        return -1;
    pvs = kro_pvs_buffer_create();
    /* One byte is left free for the terminator that the "%s" below needs. */
    while ((n = fread(buf, 1, sizeof(buf) - 1, fp)) > 0) {
        buf[n] = 0;
        kro_pvs_printf(pvs, "%s", buf);
    }
    *output = kro_pvs_buffer_get(pvs);
    kro_pvs_destroy(pvs);
    return exit_status__(pclose(fp));
}

/* The NULL tells the runner not to capture, so a custom runner must accept it. */
int vornp_shell_run(const char *command)
{
    return runner__(runner_cookie__, command, NULL);
}

int vornp_shell_capture(const char *command, char **output)
{
    return runner__(runner_cookie__, command, output);
}

int vornp_shell_vrunf(const char *fmt, va_list vargs)
{
    char *command;
    int rv;

    if (vasprintf(&command, fmt, vargs) < 0)
        return -1;
    rv = vornp_shell_run(command);
    free(command);
    return rv;
}

int vornp_shell_runf(const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = vornp_shell_vrunf(fmt, vargs);
    va_end(vargs);
    return rv;
}

/* If formatting fails, no command runs and *output keeps its earlier value. */
int vornp_shell_vcapturef(char **output, const char *fmt, va_list vargs)
{
    char *command;
    int rv;

    if (vasprintf(&command, fmt, vargs) < 0)
        return -1;
    rv = vornp_shell_capture(command, output);
    free(command);
    return rv;
}

int vornp_shell_capturef(char **output, const char *fmt, ...)
{
    va_list vargs;
    int rv;

    va_start(vargs, fmt);
    rv = vornp_shell_vcapturef(output, fmt, vargs);
    va_end(vargs);
    return rv;
}
