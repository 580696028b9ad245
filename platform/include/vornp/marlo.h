/* marlo: JSON helpers over cJSON (parse, dotted-path lookup, file reload, print). */
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#include <vornp/kro.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One handle passes through marlo_file_open, marlo_file_reload and marlo_file_close. Items reached
   from root are part of that cJSON tree, so a pointer to one dangles once the tree is deleted;
   look it up again after a reload instead of keeping it. */
typedef struct marlo_file_s {
    cJSON *root;
    char *filename;
    uint64_t mtime;
    char *defaults;
} marlo_file_t;

int marlo_parse_file(const char *filename, cJSON **root);

int marlo_lookup(cJSON *root, cJSON **result, const char *fmt, ...);
/* The caller's vargs is indeterminate after a v form has read it. To look up twice with the same
   arguments, make a va_copy first. */
int marlo_vlookup(cJSON *root, cJSON **result, const char *fmt, va_list vargs);
int marlo_lookup_int(cJSON *root, int *result, const char *fmt, ...);
int marlo_vlookup_int(cJSON *root, int *result, const char *fmt, va_list vargs);
/* Returns the value itself with no status, so a found 0 and a missing entry look alike when def is
   0. Use marlo_lookup_int where the difference matters. */
int marlo_lookup_int_default(cJSON *root, int def, const char *fmt, ...);
int marlo_vlookup_int_default(cJSON *root, int def, const char *fmt, va_list vargs);
int marlo_lookup_string(cJSON *root, char **result, const char *fmt, ...);
int marlo_vlookup_string(cJSON *root, char **result, const char *fmt, va_list vargs);
char *marlo_lookup_string_default(cJSON *root, char *def, const char *fmt, ...);
char *marlo_vlookup_string_default(cJSON *root, char *def, const char *fmt, va_list vargs);
/* cJSON keeps numbers as doubles, so whole numbers beyond 9007199254740992 (2 to the power 53) may
   come back rounded. */
int marlo_lookup_double(cJSON *root, double *result, const char *fmt, ...);
int marlo_vlookup_double(cJSON *root, double *result, const char *fmt, va_list vargs);
double marlo_lookup_double_default(cJSON *root, double def, const char *fmt, ...);
double marlo_vlookup_double_default(cJSON *root, double def, const char *fmt, va_list vargs);
int marlo_lookup_bool(cJSON *root, int *result, const char *fmt, ...);
int marlo_vlookup_bool(cJSON *root, int *result, const char *fmt, va_list vargs);
int marlo_lookup_bool_default(cJSON *root, int def, const char *fmt, ...);
int marlo_vlookup_bool_default(cJSON *root, int def, const char *fmt, va_list vargs);
int marlo_lookup_svalue(cJSON *root, char **result, const char *fmt, ...);
int marlo_vlookup_svalue(cJSON *root, char **result, const char *fmt, va_list vargs);

int marlo_file_open(const char *filename, marlo_file_t *jfile, const char *defaults);
int marlo_file_reload(marlo_file_t *jfile, int force);
void marlo_file_close(marlo_file_t *jfile);

int marlo_yaml_pvs(kro_pvs_t *pvs, cJSON *item);
char *marlo_yaml_str(cJSON *item);
char *marlo_json_str(cJSON *item);
int marlo_json_pvs(kro_pvs_t *pvs, cJSON *item);

cJSON *marlo_flags(uint32_t value, const kro_map_si_t *map);
cJSON *marlo_flag_array(uint32_t value, const kro_map_si_t *map);
/* Works in the opposite direction to marlo_flag_array, so pass both the same map if a value is to
   survive the round trip. */
int marlo_array_to_flags(cJSON *array, uint32_t *value, const kro_map_si_t *map);
void marlo_add_string_to_object(cJSON *object, const char *key, const char *fmt, ...);
void marlo_add_vstring_to_object(cJSON *object, const char *key, const char *fmt, va_list vargs);

/* The text of a number as the lookups and the YAML printer write it (kro_free). */
char *marlo_number_text(double value);

extern kro_log_t __kro_log_marlo__;
void __marlo_module_init__(void);
/* Declared without a bound, so sizeof cannot give its length outside the defining file. */
extern const kro_config_setting_t marlo_config_settings[];
const char *marlo_config_lookup(const char *key);
int marlo_config_show(kro_pvs_t *pvs);

#ifdef __cplusplus
}
#endif
