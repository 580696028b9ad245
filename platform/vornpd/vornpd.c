/*
 * vornpd: hands its command line, or the words of KRO_ENV_ARGV when started
 * without arguments, to the platform core library's vornpdump_main.
 */
#include <stdlib.h>
#include <string.h>

#include <vornp/kro.h>

#include "vornpd_argv.h"

int vornpdump_main(int argc, char *argv[]);

int main(int argc, char *argv[])
{
    const char *env = getenv("KRO_ENV_ARGV");
    char **words = NULL;
    int rv, count;

    __kro_module_init__();
    if (argc == 1 && env) {
        words = vornpd_env_argv(argv[0], env, &count);
        rv = vornpdump_main(count, words);
    } else {
        rv = vornpdump_main(argc, argv);
    }
    __kro_module_denit__();
    vornpd_env_argv_free(words);
    return rv;
}
