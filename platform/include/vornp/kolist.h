/* kolist: a doubly linked list of data pointers, with a locked variant. */
#pragma once

#include <semaphore.h>

#include <vornp/kro.h>

#ifdef __cplusplus
extern "C" {
#endif

/* There is no separate list object: a list is a pointer to a node. The calls below receive that
   pointer by value and cannot update the caller's variable, so a changed head comes back only as
   the return value and must be stored, as in list = kolist_append(list, x). */
typedef struct kolist_s {
    /* The node holds a bare pointer, so what it refers to must outlive its use through the list. */
    void *data;
    struct kolist_s *next;
    struct kolist_s *prev;
} kolist_t;

/* The semaphore must not be copied, so pass this structure by pointer. A POSIX semaphore has no
   owner and does not nest: a thread that waits on it again while the count is 0 blocks itself. */
typedef struct kolist_locked_s {
    /* Keeping the head here is what lets the locked calls replace it themselves and return an int
       instead of a new head. */
    kolist_t *list;
    sem_t sem;
} kolist_locked_t;

typedef int (*kolist_cmp)(const void *a, const void *b);
typedef int (*kolist_match_f)(void *data, void *cookie);
typedef int (*kolist_visit_f)(void *data, void *cookie);
/* Has no cookie and no result, so a release function can neither receive context nor report a
   failure. */
typedef void (*kolist_free_f)(void *data);
typedef void (*kolist_data_print_f)(void *data);

kolist_t *kolist_alloc(void *data, kolist_t *prev, kolist_t *next);
kolist_t *kolist_append(kolist_t *list, void *data);
kolist_t *kolist_prepend(kolist_t *list, void *data);
kolist_t *kolist_append_list(kolist_t *a, kolist_t *b);
kolist_t *kolist_prepend_list(kolist_t *a, kolist_t *b);
kolist_t *kolist_copy(kolist_t *list);
kolist_t *kolist_find(kolist_t *list, void *data);
kolist_t *kolist_find_custom(kolist_t *list, kolist_match_f match, void *cookie);
int kolist_foreach(kolist_t *list, kolist_visit_f visit, void *cookie);
kolist_t *kolist_remove(kolist_t *list, void *data);
kolist_t *kolist_remove_link(kolist_t *list, kolist_t *link);
kolist_t *kolist_remove_link_free(kolist_t *list, kolist_t *link);
int kolist_free_all(kolist_t *list, kolist_free_f free_fn);
int kolist_free(kolist_t *list);
kolist_t *kolist_last(kolist_t *list);
kolist_t *kolist_next(kolist_t *node);
int kolist_length(kolist_t *list);
kolist_t *kolist_reverse(kolist_t *list);
kolist_t *kolist_sort(kolist_t *list, kolist_cmp cmp);
kolist_t *kolist_insert_sorted(kolist_t *list, void *data, kolist_cmp cmp);
/* The elements are the nodes themselves, while those of kolist_to_data_array are data pointers;
   the two from_array calls differ in the same way. */
kolist_t **kolist_to_array(kolist_t *list, int *count);
void **kolist_to_data_array(kolist_t *list, int *count);
kolist_t *kolist_from_array(kolist_t **array, int count);
kolist_t *kolist_from_data_array(void **array, int count);
void kolist_dump(kolist_t *list, kolist_data_print_f print);

kolist_locked_t *kolist_locked_create(void);
int kolist_lock(kolist_locked_t *list);
int kolist_unlock(kolist_locked_t *list);
int kolist_locked_append(kolist_locked_t *list, void *data);
int kolist_locked_prepend(kolist_locked_t *list, void *data);
int kolist_locked_remove(kolist_locked_t *list, void *data);
int kolist_locked_remove_link(kolist_locked_t *list, kolist_t *link);
int kolist_locked_remove_link_free(kolist_locked_t *list, kolist_t *link);
/* The result points into the shared list, so it is usable only until another thread removes and
   frees that node. */
kolist_t *kolist_locked_find(kolist_locked_t *list, void *data);
int kolist_locked_length(kolist_locked_t *list);
int kolist_locked_free_all(kolist_locked_t *list, kolist_free_f free_fn);
int kolist_locked_free(kolist_locked_t *list);

extern kro_log_t __kro_log_kolist__;
void __kolist_module_init__(void);
extern const kro_config_setting_t kolist_config_settings[];
const char *kolist_config_lookup(const char *key);
int kolist_config_show(kro_pvs_t *pvs);

#ifdef __cplusplus
}
#endif
