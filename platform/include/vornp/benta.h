/* benta: nested, indented blocks printed on a print vector. */
#pragma once

#include <stdarg.h>

#include <vornp/kro.h>

#ifdef __cplusplus
extern "C" {
#endif

/* inherit_pvs is embedded by value, so a print vector pointer taken from it is good only while
   this object exists and stays in place. A copy of the structure has a different one. */
typedef struct benta_s {
    kro_pvs_t *pvs;
    int level;
    int factor;
    const char *push_string;
    const char *pop_string;
    const char *indent_string;
    const char *indent_terminator;
    /* Stands for this object wherever a print vector is expected. */
    kro_pvs_t inherit_pvs;
} benta_t;

int benta_init(benta_t *benta, kro_pvs_t *pvs);
int benta_indent(benta_t *benta);
void *benta_push(benta_t *benta, const char *fmt, ...);
/* After the call the caller's vargs may not be read again; it needs va_end, and a new va_start for
   another pass. */
void *benta_vpush(benta_t *benta, const char *fmt, va_list vargs);
int benta_pop(benta_t *benta);
int benta_iprintf(benta_t *benta, const char *fmt, ...);
int benta_ivprintf(benta_t *benta, const char *fmt, va_list vargs);
int benta_iprintfn(benta_t *benta, const char *fmt, ...);
int benta_ivprintfn(benta_t *benta, const char *fmt, va_list vargs);
int benta_uprintf(benta_t *benta, const char *fmt, ...);
int benta_uvprintf(benta_t *benta, const char *fmt, va_list vargs);

extern kro_log_t __kro_log_benta__;
void __benta_module_init__(void);
/* Declared without a size, so sizeof cannot be used on it from here; go through the lookup and
   show functions. */
extern const kro_config_setting_t benta_config_settings[];
const char *benta_config_lookup(const char *key);
int benta_config_show(kro_pvs_t *pvs);

#ifdef __cplusplus
}
#endif
