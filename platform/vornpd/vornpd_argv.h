/* Splitting KRO_ENV_ARGV into an argument vector. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* A new vector: program, the words of value, NULL; *count gets the words + 1. */
char **vornpd_env_argv(const char *program, const char *value, int *count);
void vornpd_env_argv_free(char **argv);

#ifdef __cplusplus
}
#endif
