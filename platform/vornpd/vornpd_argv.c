/* Splitting KRO_ENV_ARGV: blanks separate words, double quotes group them. */
#include <string.h>

#include <vornp/kro.h>

#include "vornpd_argv.h"

/* Stands in for a blank inside quotes, so the split at blanks keeps the quoted text as one word;
   the blank is put back before the word is copied. */
#define PLACEHOLDER '\b'

char **vornpd_env_argv(const char *program, const char *value, int *count)
{
    char *copy = kro_strdup(value), *save = NULL, *word, *p;
    char **argv;
    int quoted = 0, n = 1, cap = 8;

    for (p = copy; *p; p++) {
        /* A quote turns into a blank itself, so it also ends a word: a"b c"d gives the three words
           a, b c and d. */
        if (*p == '"') {
            quoted = !quoted;
            *p = ' ';
        } else if (*p == ' ' && quoted) {
            *p = PLACEHOLDER;
        }
    }
    argv = kro_zmalloc(cap * sizeof(char *));
    argv[0] = (char *)program;
    for (word = kro_strtok_r(copy, " ", &save); word; word = kro_strtok_r(NULL, " ", &save)) {
        /* Keeps room for this word and the closing NULL: with cap 8 the vector doubles once n is
           7. */
        if (n + 2 > cap) {
            cap *= 2;
            argv = kro_realloc(argv, cap * sizeof(char *));
        }
        for (p = word; *p; p++)
            if (*p == PLACEHOLDER)
                *p = ' ';
        argv[n++] = kro_strdup(word);
    }
    argv[n] = NULL;
    kro_free(copy);
    *count = n;
    return argv;
}

void vornpd_env_argv_free(char **argv)
{
    int i;

    if (!argv)
        return;
    /* Starts at 1 because slot 0 holds the caller's program pointer, not a copy. */
    for (i = 1; argv[i]; i++)
        kro_free(argv[i]);
    kro_free(argv);
}
